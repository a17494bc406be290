// The composer's side of the key router (src/event_loop/main_keys.hpp):
// prompt-history browsing and the keys that edit the composer, on its own
// state.
//
//   if (!input::handle_history_up(input, completion, at_top_row, select_queued)) ... move the cursor up
//   input::reset_history_state(*app.composer);   // every edit ends browsing
//   input::edit_by(*app.composer, notice, code, now);   // an editing action, one unit
//   if (auto cut = input::cut_line(*app.composer, notice)) ... onto the clipboard
//
// Up on the top row recalls older prompts one after the other (the composer
// is stashed first); Down on the bottom row goes back, and past the newest
// entry brings the stash back. A recalled entry keeps browsing with Up and
// Down until the cursor is moved. The editing keys leave completion and the
// clipboard to the router.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::chat_input {
struct ChatInput;
}
namespace qarv::completion_manager {
struct Completion;
}
namespace qarv::ui::notice {
struct Notice;
}

namespace qarv::input {

using Instant = std::chrono::steady_clock::time_point;

// True when the key was taken; `at_edge`: the cursor is on the top (bottom) row.
// `select_queued` is asked first when Up would recall an older prompt: true
// when it took the key instead (the queue's selection started). A recalled
// entry opens no completion popup.
bool handle_history_up(chat_input::ChatInput& input, completion_manager::Completion& completion, bool at_edge,
                       const std::function<bool()>& select_queued = {});
bool handle_history_down(chat_input::ChatInput& input, completion_manager::Completion& completion, bool at_edge);
void load_history_entry(chat_input::ChatInput& input, completion_manager::Completion& completion,
                        std::string_view text);
// Cursor to the end of the first line, remembered as the parked offset.
void park_after_load(chat_input::ChatInput& input);
void mark_cursor_moved(chat_input::ChatInput& input);
void reset_history_state(chat_input::ChatInput& input);

// Two Escape presses closer than this clear the composer (or open rewind).
inline constexpr std::chrono::milliseconds kDoubleEscape{200};

// Ctrl+X: cuts the selection, else the cursor's line.
bool is_cut_key(const tui::KeyEvent& key);

// A movement action (0 to 13 of the edit model): spans snapped, browsing
// ends once the cursor has left a recalled entry.
void move_by(chat_input::ChatInput& input, std::uint32_t code);
// The cursor to `target`, the selection dropped.
void move_to(chat_input::ChatInput& input, std::size_t target);
// An editing action as one unit: it ends browsing and the long-paste offer,
// and pasted image paths become their labels.
void edit_by(chat_input::ChatInput& input, ui::notice::Notice& notice, std::uint32_t code, Instant now);
// "!", "/" or "&" (only when `teleport` is offered) typed into an empty
// prompt, or Backspace in an empty mode: true when the mode switched.
bool switch_mode(chat_input::ChatInput& input, const tui::KeyEvent& key, bool teleport);
// Ctrl+X: the removed text, when something was cut.
std::optional<std::string> cut_line(chat_input::ChatInput& input, ui::notice::Notice& notice);
// Ctrl+D over text: the character after the cursor deleted, one undo step.
void delete_forward(chat_input::ChatInput& input, ui::notice::Notice& notice, Instant now);
// Records an Escape press at `now`; true (and the record cleared) when it
// comes less than kDoubleEscape after the recorded one.
bool second_escape(chat_input::ChatInput& input, Instant now);


// Pasted text for the composer, inserted at the cursor as one edit.
void handle_paste(app::App& app, const std::string& text);

// Keys of the MCP screen while it shows: the search field first, then the
// screen's own keys; every other key is swallowed.
void handle_mcp_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// Keys of the plug-in sign-in and connector sign-in screens while they show.
// The screens are not built yet: every key is taken and ignored.
void handle_mcp_oauth_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
void handle_connector_auth_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);

}  // namespace qarv::input
