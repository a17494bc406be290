// The set-up wizard's whole state: seven screens, their inputs and
// selections, the provider context being edited and the snapshot it started
// from, the browser sign-in's progress, and the hit lists the last frame left.
//
//   OnboardingState s;               // defaults; the theme row of "auto"
//   wizard::open(s);                 // the welcome screen, typing from 0
//   wizard::seed(s, status);         // context and launch snapshot from "setup/status"
//   wizard::close(s);
//
// Nothing here depends on the event loop, so the painter may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/env.hpp"
#include "credentials/auth/rpc.hpp"
#include "setup/wizard/action.hpp"
#include "setup/wizard/context.hpp"
#include "setup/wizard/sign_in.hpp"
#include "tui/layout.hpp"

namespace qarv::setup::wizard {

enum class Screen : std::uint8_t {
    Welcome = 0,
    Theme = 1,
    AuthMethod = 2,
    SignInTarget = 3,
    CustomDomain = 4,
    BrowserSignIn = 5,
    ApiKey = 6,
};

// What is shown under an input.
struct ValidationState {
    struct Neutral {
        bool operator==(const Neutral&) const = default;
    };
    struct Valid {
        bool operator==(const Valid&) const = default;
    };
    struct Invalid {
        std::string text;
        bool operator==(const Invalid&) const = default;
    };
    struct Warning {
        std::string text;
        bool operator==(const Warning&) const = default;
    };
    std::variant<Neutral, Valid, Invalid, Warning> kind;

    static ValidationState neutral() { return {Neutral{}}; }
    static ValidationState valid() { return {Valid{}}; }
    static ValidationState invalid(std::string t) { return {Invalid{std::move(t)}}; }
    static ValidationState warning(std::string t) { return {Warning{std::move(t)}}; }
    bool is_neutral() const { return std::holds_alternative<Neutral>(kind); }
    bool operator==(const ValidationState&) const = default;
};

// One single-line text input; `cursor` is a byte offset on a character boundary.
struct OnboardingInput {
    std::string value;
    std::size_t cursor = 0;
    ValidationState feedback;
    bool operator==(const OnboardingInput&) const = default;
};

enum class InputCard : std::uint8_t { Domain = 0, ApiBase = 1, ApiKey = 2 };

// The frame count at which the welcome greeting is complete.
inline constexpr std::uint32_t kWelcomeFrames = 48;

struct OnboardingState {
    context::OnboardingContext context;
    context::OnboardingContext launch;  // as seeded; screens only copy and compare it
    OnboardingInput domain_input;
    OnboardingInput api_base_input;
    OnboardingInput api_key_input;
    sign_in::BrowserSignInState sign_in;
    std::string replaced_domain;
    std::vector<std::pair<tui::Rect, std::size_t>> theme_rows;  // of the last frame
    std::vector<std::pair<tui::Rect, InputCard>> input_cards;   // of the last panel frame
    std::size_t theme_index = 0;
    std::uint8_t auth_method = 0;     // 0 browser, 1 API key
    std::uint8_t sign_in_target = 0;  // 0 the maker's cloud, 1 a custom domain
    std::uint8_t domain_focus = 0;    // 0 domain, 1 API base
    std::uint8_t feedback_field = 0;
    std::uint32_t welcome_frames = 0;
    std::size_t preview_scroll = 0;
    bool open = false;
    bool welcome_ready = false;
    bool booting = false;
    bool confirm_replace = false;
    bool theme_chosen = false;
    Screen screen = Screen::Welcome;

    OnboardingState();
    OnboardingInput& focused_custom_domain_input() { return domain_focus == 0 ? domain_input : api_base_input; }
};

// The position of `theme` in the theme choices, or 0 ("auto").
std::size_t resolve_initial_theme_index(std::string_view theme);

// Opens on the welcome screen; in replay mode the greeting is complete at once.
void open(OnboardingState& state, const EnvLookup& env = process_env());
// The context and the launch snapshot from a "setup/status" reply.
void seed(OnboardingState& state, const credentials::auth::rpc::SetupStatus& status, const EnvLookup& env = process_env());
void close(OnboardingState& state);
// One typing tick: a frame more, or ready once all 48 are shown.
void advance_welcome_typing(OnboardingState& state);
void settle_welcome_typing(OnboardingState& state);

}  // namespace qarv::setup::wizard
