// Word wrapping and span merging into a caller's list, for drawing loops that
// keep their scratch space from row to row and lines built in place.
//
//   text::wrap_pieces_into(cell, 12, pieces);   // appends the rows' ranges
//   text::wrap_ascii_into("plain words", 5, pieces);
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown::text {

// Appends the spans `merge(row)` returns to `spans`.
void merge_into(RowView row, std::vector<tui::Span>& spans);
// Appends the ranges `wrap_pieces(row, width)` returns to `out`.
void wrap_pieces_into(RowView row, std::size_t width, std::vector<Piece>& out);
// The same for text of printable ASCII and line feeds, byte by byte.
void wrap_ascii_into(std::string_view text, std::size_t width, std::vector<Piece>& out);

}  // namespace qarv::ui::markdown::text
