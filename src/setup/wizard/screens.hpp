// The wizard's keys and pastes, screen by screen: selections, screen changes,
// input editing and validation happen here; work that needs the app-server,
// the network or the clipboard comes back as an Action for the runner.
//
//   if (auto action = screens::handle_key(state, key)) co_await run(*action);
//   screens::paste(state, text);
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "setup/wizard/mod.hpp"
#include "tui/input.hpp"

namespace qarv::setup::wizard::screens {

// Ctrl+C cancels on every screen; otherwise the current screen's handler.
std::optional<Action> handle_key(OnboardingState& state, const tui::KeyEvent& key);
// Line breaks removed; into the focused input of screens 4 and 6 only.
void paste(OnboardingState& state, std::string_view text);

std::optional<Action> handle_welcome(OnboardingState& state, const tui::KeyEvent& key);
std::optional<Action> handle_theme(OnboardingState& state, const tui::KeyEvent& key);
std::optional<Action> handle_auth_method(OnboardingState& state, const tui::KeyEvent& key);
std::optional<Action> handle_sign_in_target(OnboardingState& state, const tui::KeyEvent& key);
std::optional<Action> handle_browser_sign_in(OnboardingState& state, const tui::KeyEvent& key);
std::optional<Action> handle_api_key(OnboardingState& state, const tui::KeyEvent& key);

// The selection (modulo the number of choices) previewed as the active theme.
void select_theme(OnboardingState& state, std::size_t index);
void step_theme(OnboardingState& state, bool down);
void preview_selected_theme(const OnboardingState& state);
// One editing key on a single-line input; Enter and line breaks do nothing.
void edit_key(OnboardingInput& input, const tui::KeyEvent& key);
void validate_api_key_input(OnboardingState& state);

}  // namespace qarv::setup::wizard::screens
