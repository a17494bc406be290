// Measuring text with tabs for cursor placement: the text's display units
// with tabs expanded to the next stop of every 4 columns, counted from column
// 0 of the line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qarv::ui::tab_cells {

struct Cell {
    std::size_t offset = 0;  // byte offset of the unit in the text
    std::string_view text;   // the unit's text
    std::size_t width = 0;   // cells it takes
    std::size_t column = 0;  // column it starts at

    // What is drawn: `width` spaces for a tab, the unit's own text otherwise.
    std::string_view shown() const;
    bool operator==(const Cell&) const = default;
};

// The display units of `text` starting at `start_column`: a unit beginning with
// a tab is 4 - (column mod 4) wide, a control character (never painted) 0,
// any other its display width.
std::vector<Cell> cells(std::string_view text, std::size_t start_column);

// The sum of the widths of `cells(text, start_column)`.
std::size_t cells_width(std::string_view text, std::size_t start_column);

}  // namespace qarv::ui::tab_cells
