// Word wrapping and span merging into a caller's list, for drawing loops that
// keep their scratch space from row to row and lines built in place.
//
//   text::wrap_pieces_into(cell, 12, pieces);   // appends the rows' ranges
#pragma once

#include <cstddef>
#include <vector>

#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::text {

// Appends the spans `merge(row)` returns to `spans`.
void merge_into(RowView row, std::vector<tui::Span>& spans);
// Appends the ranges `wrap_pieces(row, width)` returns to `out`.
void wrap_pieces_into(RowView row, std::size_t width, std::vector<Piece>& out);

}  // namespace qarv::ui::markdown::text
