// The wizard's clicks, on the targets its frames register: a theme row
// (press: live preview), a link of the panel (release: opened), an input card
// (press: focus and caret). The wheel does nothing on the wizard's targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/mouse/regions.hpp"
#include "setup/wizard/mod.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::setup::wizard::mouse {

void handle_mouse(app::App& app, OnboardingState& state, const tui::MouseEvent& event,
                  qarv::ui::mouse::MouseTarget target);
// The option index of the first theme row holding the cell.
std::optional<std::size_t> row_index(const OnboardingState& state, std::uint16_t column, std::uint16_t row);
// Focuses the first card holding the cell and puts the caret under the pointer.
void focus_input(OnboardingState& state, std::uint16_t column, std::uint16_t row);

}  // namespace qarv::setup::wizard::mouse
