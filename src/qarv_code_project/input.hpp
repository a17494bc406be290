// Keys, pastes and the mouse of the project picker, and its fields' focus.
//
//   input::handle_key(app, client, key);     // while shown; Esc also while only busy
//   input::paste(app, text);                 // the first line into the focused field
//   input::copy_selection(app, /*cut=*/false);  // the copy keys try this first
//   input::mouse(app, client, ev);  input::wheel(app.project_picker, up);
//
// While a request is in flight only Esc acts, and it only marks the cancel,
// which is sent once the reply has been applied.
#pragma once

#include <cstdint>
#include <string>

#include "qarv_code_project/qarv_code_project.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::qarv_code_project::input {

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
void paste(app::App& app, const std::string& text);
// Copies (or cuts) the focused field's selection to the clipboard and to the
// picker's own clipboard; false when nothing was copied.
bool copy_selection(app::App& app, bool cut);
void mouse(app::App& app, server::process::Client& client, const tui::MouseEvent& ev);
void wheel(State& state, bool up);
// A mouse capture of the picker was dropped: no click, no field drag.
void lose_capture(State& state);

// The field that has the keyboard: the form's name or branch field, else the
// search field when focused, else none (the list has it).
Field* focused_field(State& state);
// Puts the caret of a field under the screen column `column`.
void move_field_cursor(State& state, DragField which, std::uint16_t column, bool start_selection);

}  // namespace qarv::qarv_code_project::input
