/*
 * Manages the wizard state's life: opening, seeding from a status reply, closing, and the welcome
 * greeting's progress. open resets just the screen and the greeting, so the context, inputs and
 * selections carry over until seed or a screen changes them.
 */
#include "setup/wizard/mod.hpp"

#include <algorithm>

#include "config/theme_picker.hpp"

namespace qarv::setup::wizard {

// Reads context.theme, which is ready because context is declared before theme_index.
OnboardingState::OnboardingState() : theme_index(resolve_initial_theme_index(context.theme)) {}

std::size_t resolve_initial_theme_index(std::string_view theme) {
    const auto& names = theme_picker::options();
    auto it = std::find(names.begin(), names.end(), theme);
    return it == names.end() ? 0 : static_cast<std::size_t>(it - names.begin());
}

void open(OnboardingState& state, const EnvLookup& env) {
    state.open = true;
    state.screen = Screen::Welcome;
    state.welcome_frames = 0;
    state.welcome_ready = false;
    if (env("QARV_REPLAY_FIXTURE")) settle_welcome_typing(state);
}

void seed(OnboardingState& state, const credentials::auth::rpc::SetupStatus& status, const EnvLookup& env) {
    state.context = context::OnboardingContext::from_status(status, env);
    // Copied after the context is replaced, so both start equal.
    state.launch = state.context;
    state.theme_index = resolve_initial_theme_index(state.context.theme);
}

void close(OnboardingState& state) { state.open = false; }

void advance_welcome_typing(OnboardingState& state) {
    // Ticks 1 to 48 each add a frame; the 49th sets ready.
    if (state.welcome_frames >= kWelcomeFrames) {
        state.welcome_ready = true;
    } else {
        ++state.welcome_frames;
    }
}

void settle_welcome_typing(OnboardingState& state) {
    state.welcome_frames = kWelcomeFrames;
    state.welcome_ready = true;
}

}  // namespace qarv::setup::wizard
