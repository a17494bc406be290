// Keys and the mouse wheel of the approval dialog.
//
//   approval::input::handle_key(app, client, key);   // every key while the dialog shows
//   approval::input::handle_mouse(app, MouseKind::WheelDown);
//
// Only keys without modifiers act (so "Y", Shift+Enter and Ctrl+N do nothing):
// Enter chooses the highlighted row, "1"/"y", "2", "3" and "4"/"n"/Esc choose their
// row, Up/"k" and Down/"j" move the highlight (wrapping), PageUp/PageDown page the
// detail window. A choice within the input grace after the dialog appeared, or while
// an answer is in flight, is ignored; moving is never delayed.
#pragma once

#include <cstdint>
#include <optional>

#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::approval::input {

struct Action {
    enum class Kind { Choose, Up, Down, PageUp, PageDown };
    Kind kind = Kind::Choose;
    std::uint8_t option = 0;  // Choose: 0 approve .. 3 deny; 4 is "the highlighted row"
    bool operator==(const Action&) const = default;
};
inline constexpr std::uint8_t kSelected = 4;

enum class MouseKind { WheelDown, WheelUp, Other };

// The dialog's action for a key press; none for anything else.
std::optional<Action> key_action(const tui::KeyEvent& key);

// Every key counts as handled; only key presses act.
void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
void handle_mouse(app::App& app, MouseKind kind);

// One row up (-1) or down (+1), wrapping.
void navigate(app::App& app, int step);
// Moves the detail window's first row, kept between 0 and total - visible.
void scroll_detail(app::App& app, long long rows);
void choose(app::App& app, server::process::Client& client, std::uint8_t option);

}  // namespace qarv::approval::input
