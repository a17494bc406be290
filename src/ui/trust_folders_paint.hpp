// Painting the trust dialog's rows centred in its text column, and the cells
// of that column that hold no text (the selection skips them).
//
//   auto holes = paint(buf, box, text_width, layout, regions);
//   auto cells = paint_centered_row(buf, row.spans, left, width, y);
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "ui/selection/region.hpp"
#include "tui/buffer.hpp"
#include "ui/trust_folders_layout.hpp"

namespace qarv::ui::trust_folders_paint {

// (first column, last column, the span has text) for each span of non-zero width.
using PaintedSpan = std::tuple<std::uint32_t, std::uint32_t, bool>;

std::vector<PaintedSpan> paint_centered_row(tui::Buffer& buf, const std::vector<tui::Span>& spans, std::uint32_t left,
                                            std::size_t width, std::uint16_t row);

// Paints the rows inside `box` and the body's scrollbar; returns the holes.
std::vector<ui::selection::region::Hole> paint(tui::Buffer& buf, tui::Rect box, std::size_t text_width,
                                           const trust_folders_layout::Layout& layout, ui::mouse::Regions& regions);

}  // namespace qarv::ui::trust_folders_paint
