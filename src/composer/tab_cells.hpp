// Measuring text with tabs for cursor placement: the text's display units
// with tabs expanded to the next stop of every 4 columns, counted from column
// 0 of the line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tui/unicode.hpp"
#include "utils/graphemes.hpp"

namespace qarv::tab_cells {

struct Cell {
    std::size_t offset = 0;  // byte offset of the unit in the text
    std::string_view text;   // the unit's text
    std::size_t width = 0;   // cells it takes
    std::size_t column = 0;  // column it starts at

    // What is drawn: `width` spaces for a tab, "\u{1}" for a control character
    // (never sent to the terminal), the unit's own text otherwise.
    std::string_view shown() const;
    bool operator==(const Cell&) const = default;
};

inline constexpr std::size_t kTabStop = 4;

// How a unit led by a control character is drawn: its code point escaped.
std::string_view shown_control(std::string_view unit);

// Calls `fn(cell)` for each display unit of `text` starting at `start_column`,
// in order, without building a list: a unit beginning with a tab is
// 4 - (column mod 4) wide, a control character as wide as its shown escape,
// any other its display width.
template <typename Fn>
void for_each(std::string_view text, std::size_t start_column, Fn&& fn) {
    std::size_t column = start_column;
    for (const auto& unit : utils::graphemes::split_graphemes(text)) {
        std::size_t width = 0;
        if (unit.text.front() == '\t') {
            width = kTabStop - column % kTabStop;
        } else if (tui::has_control(unit.text)) {
            width = shown_control(unit.text).size();
        } else {
            width = static_cast<std::size_t>(tui::display_width(unit.text));
        }
        fn(Cell{unit.offset, unit.text, width, column});
        column += width;
    }
}

// The units of `for_each` as a list.
std::vector<Cell> cells(std::string_view text, std::size_t start_column);

// The sum of the widths of `cells(text, start_column)`.
std::size_t cells_width(std::string_view text, std::size_t start_column);

}  // namespace qarv::tab_cells
