/*
 * Handles the keys of the custom-domain screen and turns its two typed locations into the
 * provider's browser sign-in settings. An edit validates both inputs again for display, while
 * Enter makes its own checks on the trimmed text, whatever feedback is showing. A submission that
 * fails either check leaves the provider context untouched; one that passes rewrites it, switches
 * the screen and returns the action that starts sign-in. Prefilled values come from the launch
 * snapshot, not from the context being edited.
 */
#include "setup/wizard/domain.hpp"

#include <string>

#include "common/text.hpp"
#include "setup/wizard/locations.hpp"
#include "setup/wizard/screens.hpp"

namespace qarv::setup::wizard::domain {
namespace {

using Type = tui::KeyCode::Type;

void fill(OnboardingInput& input, std::optional<std::string> value) {
    input.value = value.value_or("");
    input.cursor = input.value.size();
    input.feedback = ValidationState::neutral();
}

std::optional<Action> submit(OnboardingState& state) {
    const std::string domain(text::trim(state.domain_input.value));
    const std::string api_base(text::trim(state.api_base_input.value));
    // The domain is checked first, so when both inputs are bad only its message is set here and
    // feedback_field points at it.
    if (!context::is_valid_custom_domain(domain)) {
        state.domain_input.feedback = ValidationState::invalid(std::string(kInvalidDomain));
        state.feedback_field = 0;
        return std::nullopt;
    }
    if (!api_base.empty() && !context::is_valid_custom_domain(api_base)) {
        state.api_base_input.feedback = ValidationState::invalid(std::string(kInvalidApiBase));
        state.feedback_field = 1;
        return std::nullopt;
    }
    // A view into api_base, which lives until the function returns. It stays empty for a blank
    // field, and the API base is then derived from the domain.
    std::optional<std::string_view> typed;
    if (!api_base.empty()) typed = api_base;
    auto [base, api] = context::resolve_browser_auth_urls(domain, typed);
    auto& provider = state.context.provider;
    provider.browser_auth_allow_origin_rewrite = context::browser_auth_requires_origin_rewrite(base, api);
    state.context.console_base_url = context::browser_auth_account_base(base, typed ? std::optional(api) : std::nullopt);
    provider.browser_auth_base_url = std::move(base);
    provider.browser_auth_api_base_url = std::move(api);
    state.screen = Screen::BrowserSignIn;
    return Action{Action::StartBrowserSignIn{}};
}

}  // namespace

std::optional<Action> handle_custom_domain(OnboardingState& state, const tui::KeyEvent& key) {
    if (key.code.type == Type::Tab || key.code.type == Type::BackTab) {
        // With two fields, forward and backward are the same step.
        state.domain_focus = state.domain_focus == 0 ? 1 : 0;
    } else if (key.code.type == Type::Esc) {
        state.screen = Screen::SignInTarget;
    } else if (key.code.type == Type::Enter) {
        return submit(state);
    } else {
        screens::edit_key(state.focused_custom_domain_input(), key);
        validate_custom_domain_input(state);
    }
    return std::nullopt;
}

void reset_custom_domain_inputs(OnboardingState& state) {
    // The built-in provider leaves both fields empty: its console is the default URL, and its API
    // base shares that origin.
    fill(state.domain_input, context::configured_custom_domain(state.launch.provider));
    fill(state.api_base_input, context::configured_custom_api_base(state.launch.provider));
    state.domain_focus = 0;
    state.feedback_field = 0;
}

void validate_custom_domain_input(OnboardingState& state) {
    // Both inputs are validated below, but the field marked for feedback is the focused one.
    state.feedback_field = state.domain_focus;
    const std::string_view domain = text::trim(state.domain_input.value);
    if (domain.empty()) {
        state.domain_input.feedback = ValidationState::neutral();
    } else if (!context::is_valid_custom_domain(domain)) {
        state.domain_input.feedback = ValidationState::invalid(std::string(kInvalidDomain));
    } else if (context::is_likely_zorvane_private_cloud_domain(domain)) {
        // A warning does not block Enter: submit tests validity alone, and this domain has passed
        // that test.
        state.domain_input.feedback = ValidationState::warning(
            "Zorvane private-cloud domain detected. For Zorvane-hosted accounts, use " +
            std::string(locations::kDefaultConsoleHost) + ". Proceed only for self-hosted deployments.");
    } else {
        state.domain_input.feedback = ValidationState::valid();
    }
    const std::string_view api_base = text::trim(state.api_base_input.value);
    if (api_base.empty()) {
        state.api_base_input.feedback = ValidationState::neutral();
    } else if (!context::is_valid_custom_domain(api_base)) {
        state.api_base_input.feedback = ValidationState::invalid(std::string(kInvalidApiBase));
    } else {
        state.api_base_input.feedback = ValidationState::valid();
    }
}

// Covers the four settings that submit writes, and resets the provider's api_base and the product
// location as well.
void apply_zorvane_default(context::OnboardingContext& ctx) {
    const auto d = context::default_provider();
    ctx.provider.browser_auth_base_url = d.browser_auth_base_url;
    ctx.provider.browser_auth_api_base_url = d.browser_auth_api_base_url;
    ctx.provider.browser_auth_allow_origin_rewrite = d.browser_auth_allow_origin_rewrite;
    ctx.provider.api_base = d.api_base;
    ctx.console_base_url = std::string(locations::kDefaultConsoleUrl);
    ctx.qarv_base_url = std::string(locations::kChatOrigin);
}

}  // namespace qarv::setup::wizard::domain
