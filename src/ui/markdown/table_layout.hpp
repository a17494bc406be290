// Column widths of a markdown table for the available width. A table that
// fits is stretched to fill it in proportion to the natural widths; one that
// does not is narrowed, giving each spare column to the column whose widening
// saves the most wrapped rows. Widths include one blank column on each side.
//
//   auto widths = table_layout::column_widths(header, rows, width, margin);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::table_layout {

using Cells = std::vector<Row>;

// A table's cells as views of text held elsewhere: the header row, then the
// body rows (a row may have fewer or more cells than the header).
struct Grid {
    std::vector<RowView> header;
    std::vector<std::vector<RowView>> rows;
};
Grid grid_of(const Cells& header, const std::vector<Cells>& rows);

std::vector<std::size_t> column_widths(const Grid& grid, std::uint16_t width, std::size_t margin);
std::vector<std::size_t> column_widths(const Cells& header, const std::vector<Cells>& rows, std::uint16_t width,
                                       std::size_t margin);
// `weights` scaled to sum exactly to `capacity` (integer steps of cumulative sums).
std::vector<std::size_t> proportional(const std::vector<std::size_t>& weights, std::size_t capacity);
// The widest piece of the cell's text between white space.
std::size_t longest_word(RowView cell);
// Rows `wrap_chars` gives for the cell at a column of width `width`.
std::size_t cell_height(RowView cell, std::size_t width);

// Table heights per column, for the narrowing step.
class Heights {
public:
    Heights(const Grid& grid, const std::vector<std::size_t>& widths);
    // The table height if column `col` were one column wider.
    std::size_t height_if_wider(std::size_t col);
    // Column `col` is now one column wider.
    void increment(std::size_t col);

private:
    std::vector<std::size_t> column_heights(std::size_t col, std::size_t width) const;
    // Per row: the tallest cell, its column and the tallest of the other columns.
    void refresh_row_maxima();

    std::vector<std::vector<const RowView*>> table_;  // rows, then columns; null for a missing cell
    std::vector<std::size_t> widths_;
    std::vector<std::vector<std::size_t>> current_;                // per column, per row
    std::vector<std::optional<std::vector<std::size_t>>> wider_;  // per column, at one column more
    std::vector<std::size_t> best_, best_col_, second_;
};

std::vector<std::size_t> shrink(const Grid& grid, const std::vector<std::size_t>& natural, std::size_t capacity);

}  // namespace qarv::ui::markdown::table_layout
