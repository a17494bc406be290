// The browser sign-in screen's progress, and how the sign-in task's events
// change it.
//
//   auto actions = sign_in::sign_in_actions(state.sign_in, event);   // maybe one SubmitApiKey
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/env.hpp"
#include "credentials/auth/sign_in_flow.hpp"
#include "setup/wizard/action.hpp"

namespace qarv::setup::wizard::sign_in {

enum class SignInStep : std::uint8_t { OpenBrowser = 0, CompleteSignIn = 1, FinishSetup = 2 };
enum class SignInVariant : std::uint8_t { InProgress = 0, Failure = 1, Success = 2 };

inline constexpr std::string_view kGettingReady = "Getting things ready...";

struct BrowserSignInState {
    std::string status{kGettingReady};
    std::optional<std::string> url;
    std::optional<std::chrono::steady_clock::time_point> url_received_at;
    bool running = false;
    bool url_shown = false;   // the URL is shown as text
    bool url_copied = false;  // a copy was asked for
    SignInStep step = SignInStep::OpenBrowser;
    SignInVariant variant = SignInVariant::InProgress;
    bool operator==(const BrowserSignInState&) const = default;
};

// Applies one event; a completed sign-in asks for its key to be stored.
std::vector<Action> sign_in_actions(BrowserSignInState& state, const credentials::auth::SignInEvent& event,
                                    const EnvLookup& env = process_env(),
                                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace qarv::setup::wizard::sign_in
