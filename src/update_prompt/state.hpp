// The update dialog's state, its keys and its results.
//
//   UpdatePromptState state = UpdatePromptState::make("2.26.0", "2.27.0", UpdatePromptMode::Startup, source);
//   if (auto done = apply_key(state, key)) finish(*done);   // Quit, Continue, or nothing yet
//   state.updating                                         // Enter on "Update now"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/input.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/upgrade.hpp"

namespace qarv::update_prompt {

enum class UpdatePromptMode { Startup, CheckUpgrade };
std::string_view continue_label(UpdatePromptMode mode);

enum class UpdateChoice { UpdateNow, KeepCurrent };
std::string_view label(UpdateChoice choice, UpdatePromptMode mode);

struct UpdatePromptState {
    std::string current_version;
    std::string latest_version;
    UpdatePromptMode mode = UpdatePromptMode::Startup;
    UpdateChoice selected = UpdateChoice::UpdateNow;
    bool updating = false;
    update_notifier::gateway::UpdateSource source = update_notifier::gateway::UpdateSource::PyPI;

    static UpdatePromptState make(std::string current, std::string latest, UpdatePromptMode mode,
                                  update_notifier::gateway::UpdateSource source);
    void move_selection();
};

namespace result {
struct Continue {};
struct Updated {
    std::vector<update_notifier::update::UpdateCommandOutcome> outcomes;
};
struct NotUpdated {
    std::vector<update_notifier::update::UpdateCommandOutcome> outcomes;
};
struct Quit {};
// The dialog never showed: no terminal to open the full screen on, or the
// terminal could not be read. Nothing counts as the user's answer.
struct Unavailable {};
}  // namespace result
using UpdatePromptResult =
    std::variant<result::Continue, result::Updated, result::NotUpdated, result::Quit, result::Unavailable>;

// Ctrl+C or Ctrl+Q.
bool is_quit_key(const tui::KeyEvent& key);
// A key press while choosing: the result it ends the dialog with, if any.
std::optional<UpdatePromptResult> apply_key(UpdatePromptState& state, const tui::KeyEvent& key);

}  // namespace qarv::update_prompt
