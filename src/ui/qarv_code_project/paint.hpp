// The pieces of the project picker's panel: text runs, the repository and
// help lines, one list row, one text field, and the colours they use.
//
//   paint::text(buf, x, y, "Search projects:", theme::muted_style(), w);
//   paint::item(buf, row_rect, state, index, label_width);
//   paint::field(buf, state.field_area, state.search, focused, blink_on);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "qarv_code_project/qarv_code_project.hpp"
#include "tui/buffer.hpp"
#include "tui/style.hpp"

namespace qarv::ui::qarv_code_project::paint {

using State = qarv::qarv_code_project::State;
using Field = qarv::qarv_code_project::Field;

// At most `width` columns of `text` in `style` over the theme's background.
void text(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view text, tui::Style style,
          std::size_t width);
// "Repository: {label}"; the prefix is dimmed in the list, not in the form.
void repository(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width, std::string_view label,
                bool form_shown);
// Key in the primary colour, bold, then its description (with its own spacing) muted.
void help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width,
          std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
void item(tui::Buffer& buf, tui::Rect row, const State& state, std::size_t index, std::size_t label_width);
void field(tui::Buffer& buf, tui::Rect area, Field& field, bool focused, bool cursor_on);

tui::Style dim(tui::Style style);
// `text` without the control characters that cells drop, so that it measures
// what it shows.
std::string printable(std::string_view text);
// `text` within `width` columns: whole when it fits, else cut to width - 1 and "…".
std::string fit_to_width(std::string_view text, std::size_t width);
tui::Color action_color(tui::Color ansi, tui::Color dark, tui::Color light);

}  // namespace qarv::ui::qarv_code_project::paint
