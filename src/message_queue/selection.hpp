// Stepping through queued prompts from the composer, removing one, and loading
// one back into the composer to change it.
//
// What the composer's key handler calls:
//   Up, before prompt history:        if (selection::enter(app)) the key is used
//   any key while selected_id is set and editing is not:
//                                      selection::handle_selection_key(app, client, key)
//   Esc while editing:                 selection::end_edit(app)
//   Enter while editing:               submission (confirm_consumed_edit,
//                                      finish_consumed_edit, edit::save_edit)
#pragma once

#include <cstddef>
#include <string_view>

#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::selection {

inline constexpr std::string_view kSelectionHint =
    "Up/Down: select  \u00b7  Enter: edit  \u00b7  Backspace/Delete: remove  \u00b7  Esc: exit";
inline constexpr std::string_view kEditHint = "Enter to save \u00b7 Esc to discard";
inline constexpr std::string_view kSavingHint = "Saving queued prompt\u2026";
inline constexpr std::string_view kProcessedWarning =
    "This message was already processed - press Enter to submit as new, or Escape to discard.";

// A turn runs or starts, prompts are queued, no queue mutation is in flight
// and nothing is selected yet.
bool is_available(const app::App& app);
// Selects the newest queued prompt; true when selection started.
bool enter(app::App& app);
void handle_selection_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
void select(app::App& app, std::size_t index);
void select_older(app::App& app);
void select_newer(app::App& app);
void edit_selected(app::App& app);
// Leaves selection and puts back the composer saved when it started.
void exit(app::App& app);
// Esc while editing: the edited text is discarded, selection goes on.
void end_edit(app::App& app);
// First Enter after the edited item left the queue: warns; true when the Enter is used up.
bool confirm_consumed_edit(app::App& app);
// Second Enter: ends the edit; true when the text is to be queued as a new prompt.
bool finish_consumed_edit(app::App& app);

}  // namespace qarv::message_queue::selection
