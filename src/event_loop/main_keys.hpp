// The main screen's keys: the priority stage that works over every screen,
// and the general stage that reaches the composer when no screen took the key.
//
//   switch (main_keys::handle_priority_key(app, client, key)) { ... }   // before the modal screens
//   bool quit = main_keys::handle_key(app, client, loaded, key);         // nobody else took it
//
// The priority stage owns Shift+Tab, Ctrl+C (with its cascade: clear the
// composer, close a dialog, stop what runs, then ask before quitting; a step
// that leaves the user where they were asks too, so two presses always quit), Ctrl+D,
// the copy keys and Shift+Up/Down. The general stage routes to the subagent
// list, voice recording, the todo panel, queue selection, the input modes,
// the editing actions, completion, prompt-history browsing and submission;
// the composer's own editing keys are in src/composer/input.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/config_fields.hpp"
#include "event_loop/quit_manager.hpp"
#include "rt/channel.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::event_loop::main_keys {

using Instant = std::chrono::steady_clock::time_point;

// What the priority stage did with a key.
enum class PriorityKey : std::uint8_t { Handled = 0, Quit = 1, NotHandled = 2 };

// Key predicates. Ctrl+C is Char('c') with Ctrl and without Shift; a copy key
// is Char('c') with Super, Ctrl+Shift+C (reported as 'c' or 'C') or Ctrl+Y.
bool is_ctrl_c(const tui::KeyEvent& key);
bool is_ctrl_d(const tui::KeyEvent& key);
bool is_ctrl_r(const tui::KeyEvent& key);
bool is_copy_key(const tui::KeyEvent& key);
// Alt+\ or Super+\ without Ctrl.
bool is_todo_key(const tui::KeyEvent& key);

// No dialog, picker or focused list holds the keyboard, and no queued prompt
// is selected (unless it is the one being edited in the composer).
bool composer_owns_key(const app::App& app);

PriorityKey handle_priority_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);

// The general stage: true when the program must quit (the priority stage or
// submission said so).
bool handle_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                const tui::KeyEvent& key);

// The cascades; true to quit.
bool handle_ctrl_c(app::App& app, server::process::Client& client);
bool handle_ctrl_d(app::App& app, server::process::Client& client);
// The last step of the Escape cascade: a second press within 200 ms of the
// recorded one clears the composer, or opens rewind when it is empty.
void handle_escape(app::App& app, server::process::Client& client, Instant now = std::chrono::steady_clock::now());

// True for every copy key, also when there was nothing to copy.
bool handle_copy_key(app::App& app, const tui::KeyEvent& key);
// Copies the composer's selection with collapsed pastes expanded; false without one.
bool copy_selected_input(app::App& app);
// The transcript selection's text, else the bottom bar's.
std::optional<std::string> selection_text(const app::App& app);
void move_cursor_page(app::App& app, bool down);
void request_quit_confirmation(app::App& app, quit_manager::QuitKind kind);

// Where copied text goes: the clipboard by default. Tests put a recorder here.
using CopySink = std::function<void(app::App& app, const std::string& text)>;
void set_copy_sink(CopySink sink);

}  // namespace qarv::event_loop::main_keys
