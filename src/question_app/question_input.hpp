// Keys, pastes and the mouse of the question dialog, and the one-line editor of
// a question's free-text answer. Everything read and changed is app.question.
//
//   question_input::handle_key(app, client, key);   // while the dialog is open
//   question_input::handle_paste(app, text);        // only on the free-text row
//   question_input::handle_mouse(app, ev);          // left presses, drags, releases on the panel
//   question_input::wheel(app, up);                 // two lines per step, the panel then stays put
#pragma once

#include <cstddef>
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

namespace qarv::question_input {

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// The digit rule: false when the digit names no numbered row (the key then does nothing).
bool handle_number_key(app::App& app, server::process::Client& client, unsigned digit);
// The editor: the key map's action applied to the current free text.
void apply_other_key(app::App& app, const tui::KeyEvent& key);
void handle_paste(app::App& app, std::string text);
// The text before the first line or paragraph separator.
std::string_view first_paste_line(std::string_view text);
void handle_mouse(app::App& app, const tui::MouseEvent& ev);
void wheel(app::App& app, bool up);
// Ticks the free-text row of a multi-select question exactly while its text is not blank.
void sync_free_choice_selection(app::App& app);

// The row index drawn on screen row `row`, if any.
std::optional<std::size_t> option_row_idx(const app::App& app, std::uint16_t row);
bool pressed_other_row(const app::App& app, std::uint16_t row);
void click(app::App& app, std::optional<std::size_t> row);

}  // namespace qarv::question_input
