// Markdown tables drawn as boxes of line-drawing characters, cell text
// wrapped inside its column, every cell's geometry and text recorded as a
// `TableCell` (header row first, then body rows, left to right).
//
//   table::render_table(header, rows, width, margin, out);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/markdown.hpp"
#include "ui/markdown/table_layout.hpp"

namespace qarv::ui::markdown::table {

void render_table(const table_layout::Grid& grid, std::uint16_t width, std::size_t margin, Out& out);
void render_table(const std::vector<Row>& header, const std::vector<std::vector<Row>>& rows, std::uint16_t width,
                  std::size_t margin, Out& out);
void render_row(const std::vector<RowView>& cells, const std::vector<std::size_t>& widths, bool is_header,
                std::size_t table_index, std::size_t row_index, std::size_t margin, Out& out);
void render_row(const std::vector<Row>& cells, const std::vector<std::size_t>& widths, bool is_header,
                std::size_t table_index, std::size_t row_index, std::size_t margin, Out& out);
// One border line: left, each column's width of "─", middle between columns, right.
tui::Line rule(std::string_view left, std::string_view middle, std::string_view right,
               const std::vector<std::size_t>& widths, std::size_t margin);

}  // namespace qarv::ui::markdown::table
