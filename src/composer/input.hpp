// The composer's side of the key router: prompt-history browsing and the keys
// that edit the composer.
//
//   if (!input::handle_history_up(app, at_top_row)) ... move the cursor up
//   input::reset_history_state(*app.composer);   // every edit ends browsing
//
// Up on the top row recalls older prompts one after the other (the composer
// is stashed first); Down on the bottom row goes back, and past the newest
// entry brings the stash back. A recalled entry keeps browsing with Up and
// Down until the cursor is moved.
#pragma once

#include <cstdint>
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

namespace qarv::input {

// True when the key was taken; `at_edge`: the cursor is on the top (bottom) row.
bool handle_history_up(app::App& app, bool at_edge);
bool handle_history_down(app::App& app, bool at_edge);
void load_history_entry(app::App& app, std::string_view text);
// Cursor to the end of the first line, remembered as the parked offset.
void park_after_load(chat_input::ChatInput& input);
void mark_cursor_moved(chat_input::ChatInput& input);
void reset_history_state(chat_input::ChatInput& input);

// What the priority stage of the key router did with a key (composer/keys.hpp).
enum class PriorityKey : std::uint8_t { Handled = 0, Quit = 1, NotHandled = 2 };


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
