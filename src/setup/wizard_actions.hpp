// The wizard's work beyond its own state: the chosen theme, the browser
// sign-in task, the URL copy, storing the key through the app-server, the
// tenant lookup of a custom console and the setup choices; and how the
// wizard's ending is reported once the full screen is gone.
//
//   std::optional<credentials::auth::SignInHandle> sign_in;                 // the loop's slot
//   auto close = co_await wizard_actions::handle_onboarding_action(action, state, sign_in, *client);
//   if (close) verdict = wizard_actions::onboarding_finished(std::move(*close));
//
// Setup calls are never retried; their failures end the wizard. The key
// appears in no log line and no text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/env.hpp"
#include "credentials/auth/browser_sign_in.hpp"
#include "setup/round.hpp"
#include "setup/wizard/mod.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::setup::wizard_actions {

// How the wizard ended.
struct Close {
    struct Cancelled {};
    struct Completed {
        std::vector<std::string> messages;  // warnings to print after setup
    };
    struct EnvVarError {
        std::string detail;
    };
    struct Unsupported {};
    struct Failed {
        std::string message;
    };
    struct BootEnded {
        wizard::boot::SetupBoot boot;
    };
    std::variant<Cancelled, Completed, EnvVarError, Unsupported, Failed, BootEnded> kind;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
};

// What the runner reaches outside the wizard; tests replace them.
struct ActionDeps {
    std::function<credentials::auth::SignInHandle(const asio::any_io_executor& ex, std::string_view base_url,
                                     std::string_view api_base_url, bool allow_origin_rewrite,
                                     bool use_system_trust_store)>
        start_sign_in;
    std::function<bool(std::string_view text)> copy;
    EnvLookup env;
};
// The real sign-in task, clipboard and process environment.
const ActionDeps& default_action_deps();

using SignInSlot = std::optional<credentials::auth::SignInHandle>;

asio::awaitable<std::optional<Close>> handle_onboarding_action(wizard::Action action,
                                                              wizard::OnboardingState& state, SignInSlot& sign_in,
                                                              server::process::Client& client,
                                                              const ActionDeps& deps = default_action_deps());

// Aborts a running sign-in and empties the slot.
void stop_sign_in(SignInSlot& sign_in);

// "setup/store-credential", then submit_choices; always ends the wizard.
asio::awaitable<Close> submit_api_key(wizard::OnboardingState& state, server::process::Client& client,
                                      std::string key, const ActionDeps& deps = default_action_deps());
// The tenant lookup when the console is custom and changed, then
// "setup/submit-choices".
asio::awaitable<Close> submit_choices(wizard::OnboardingState& state, server::process::Client& client,
                                      std::string key, std::vector<std::string> messages,
                                      const ActionDeps& deps = default_action_deps());

// Prints what the ending calls for and gives the round's verdict: Completed
// keeps its warnings, Cancelled exits 0, everything else exits 1.
SetupVerdict onboarding_finished(Close close);

}  // namespace qarv::setup::wizard_actions
