/*
 * Copies the wizard's working addresses and confirmed theme into the request sent at the end of
 * setup.
 */
#include "setup/wizard/submit.hpp"

#include "config/theme_picker.hpp"

namespace qarv::setup::wizard::submit {

credentials::auth::rpc::SubmitChoices choices(const OnboardingState& state) {
    credentials::auth::rpc::SubmitChoices out;
    out.provider = state.context.provider;
    out.console_base_url = state.context.console_base_url;
    out.qarv_base_url = state.context.qarv_base_url;
    const auto& names = theme_picker::options();
    // A theme that was only previewed is left out, since theme_chosen is set by ChooseTheme alone.
    if (state.theme_chosen && state.theme_index < names.size()) out.theme = std::string(names[state.theme_index]);
    return out;
}

}  // namespace qarv::setup::wizard::submit
