/*
 * Folds the sign-in task's events, one per call, into the state of the browser screen. UrlReady
 * supplies the address, Progress moves step and status, Completed changes no state but yields one
 * SubmitApiKey, and the remaining event marks a failure. Clock and environment are passed in, so
 * the same inputs give the same result.
 */
#include "setup/wizard/sign_in.hpp"

#include <type_traits>

namespace qarv::setup::wizard::sign_in {

std::vector<Action> sign_in_actions(BrowserSignInState& state, const credentials::auth::SignInEvent& event, const EnvLookup& env,
                                    std::chrono::steady_clock::time_point now) {
    std::vector<Action> out;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, credentials::auth::UrlReady>) {
                state.url = e.url;
                // Presence alone counts, even with an empty value. A new address also resets
                // url_copied below, so an earlier copy isn't taken for this one.
                state.url_shown = env("QARV_REPLAY_FIXTURE").has_value();
                state.url_copied = false;
                state.url_received_at = now;
            } else if constexpr (std::is_same_v<E, credentials::auth::Progress>) {
                switch (e.stage) {
                    case credentials::auth::SignInStage::OpeningBrowser:
                        state.step = SignInStep::OpenBrowser;
                        state.status = "Opening your browser...";
                        break;
                    case credentials::auth::SignInStage::WaitingForUser:
                        state.step = SignInStep::CompleteSignIn;
                        state.status = "Waiting for you to finish signing in...";
                        break;
                    case credentials::auth::SignInStage::Finishing:
                        state.step = SignInStep::FinishSetup;
                        state.status = "Finishing setup...";
                        break;
                    // Success comes from this stage but the key from Completed, so this stage
                    // alone stores nothing.
                    case credentials::auth::SignInStage::Done:
                        state.step = SignInStep::FinishSetup;
                        state.variant = SignInVariant::Success;
                        state.status = "Sign-in complete";
                        break;
                }
            } else if constexpr (std::is_same_v<E, credentials::auth::Completed>) {
                // Built in place: moving a whole Action here trips GCC 12's
                // maybe-uninitialized warning on the variant in optimised builds.
                out.emplace_back().kind.emplace<Action::SubmitApiKey>(Action::SubmitApiKey{e.api_key});
            } else {
                // The step keeps the stage reached before the failure. A known address becomes
                // visible as text; without one, url_shown stays as it was.
                state.variant = SignInVariant::Failure;
                state.status = e.message;
                state.running = false;
                if (state.url) state.url_shown = true;
            }
        },
        event);
    return out;
}

}  // namespace qarv::setup::wizard::sign_in
