/*
 * Paints the layout's rows centred inside the box and collects the cells of the text column that
 * hold no text. Each row's painted spans come back with their columns, and the gaps around and
 * between those with text become holes for the selection. Columns and rows are computed in 32 bits
 * and narrowed only when handed on, so positions near the 16-bit limit do not wrap. The scrollbar
 * is drawn last, beside the body rows.
 */
#include "ui/trust_folders_paint.hpp"

#include <algorithm>

#include "tui/unicode.hpp"
#include "ui/scrollbar.hpp"
#include "ui/trust_folders_text.hpp"

namespace qarv::ui::trust_folders_paint {

namespace {

std::uint16_t cut(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535)); }

// Both ends are inclusive. An empty range or one starting beyond the 16-bit grid is dropped, and a
// last column beyond it is clamped.
void hole(std::vector<ui::selection::region::Hole>& out, std::uint32_t row, std::uint32_t first, std::uint32_t last) {
    if (first > last || row > 65535 || first > 65535) return;
    out.push_back({cut(row), cut(first), cut(last)});
}

}  // namespace

// Uses the same Row::left as the text extraction, so painted columns and copied text line up. A
// span of zero width is left out of the result, since it has no last column.
std::vector<PaintedSpan> paint_centered_row(tui::Buffer& buf, const std::vector<tui::Span>& spans, std::uint32_t left,
                                            std::size_t width, std::uint16_t row) {
    std::vector<PaintedSpan> out;
    trust_folders_text::Row shape;
    shape.spans = spans;
    std::uint32_t column = trust_folders_text::Row::left(shape, width, left);
    for (const auto& span : spans) {
        if (column <= 65535) buf.set_string(cut(column), row, span.content, span.style);
        const auto w = static_cast<std::uint32_t>(std::max(tui::display_width(span.content), 0));
        if (w > 0) out.emplace_back(column, column + w - 1, !trust_folders_text::is_blank(span.content));
        column += w;
    }
    return out;
}

std::vector<ui::selection::region::Hole> paint(tui::Buffer& buf, tui::Rect box, std::size_t text_width,
                                           const trust_folders_layout::Layout& layout, ui::mouse::Regions& regions) {
    std::vector<ui::selection::region::Hole> holes;
    const std::uint32_t B = box.height;
    const std::uint32_t L = std::uint32_t{box.x} + 6;
    // The last text column, L + text_width - 1.
    const std::uint32_t R = std::uint32_t{box.x} + static_cast<std::uint32_t>(text_width) + 5;
    const std::uint32_t T = std::uint32_t{box.y} + 2;
    const std::size_t n = std::min<std::size_t>(B >= 4 ? B - 4 : 0, layout.rows.size());

    // Covers the interior rows without a layout row. With box.y = 5, B = 25 and 21 rows, the rows
    // fill 7 to 27, and 6 and 28 become full holes.
    for (std::uint32_t r = std::uint32_t{box.y} + 1; B >= 2 && r + 1 < std::uint32_t{box.y} + B; ++r) {
        if (r >= T && r < T + n) continue;
        hole(holes, r, L, R);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t y = T + static_cast<std::uint32_t>(i);
        if (y > 65535) break;
        const std::size_t width = i < layout.scroll_rows ? layout.text_width : text_width;
        const auto cells = paint_centered_row(buf, layout.rows[i].spans, L, width, cut(y));
        const auto has_text = [](const PaintedSpan& c) { return std::get<2>(c); };
        const auto first_it = std::find_if(cells.begin(), cells.end(), has_text);
        if (first_it == cells.end()) {
            hole(holes, y, L, R);
            continue;
        }
        const auto last_it = std::find_if(cells.rbegin(), cells.rend(), has_text);
        const std::uint32_t first = std::get<0>(*first_it);
        const std::uint32_t last = std::get<1>(*last_it);
        // The margins: with L = 11, R = 68 and a text of four columns at 38 to 41, the holes are
        // 11 to 37 and 42 to 68.
        if (first > L) hole(holes, y, L, first - 1);
        if (last < R) hole(holes, y, last + 1, R);
        // Blank spans between two texts, such as the gaps between options, are holes too. Leading
        // and trailing ones already lie in the margins.
        for (const auto& c : cells) {
            if (!std::get<2>(c) && std::get<0>(c) > first && std::get<1>(c) < last) hole(holes, y, std::get<0>(c), std::get<1>(c));
        }
    }

    const std::size_t h = std::min<std::size_t>(B >= 4 ? B - 4 : 0, layout.scroll_rows);
    if (layout.scrollable && h > 0 && L + layout.text_width <= 65535 && T <= 65535) {
        // When the layout scrolls, text_width is one less than the full width, so the bar stands
        // in column R, which the body rows leave free.
        const tui::Rect bar{cut(L + static_cast<std::uint32_t>(layout.text_width)), cut(T), 1,
                            cut(static_cast<std::uint32_t>(h))};
        scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::TrustFolders, bar, layout.content_rows, h,
                              layout.offset);
    }
    return holes;
}

}  // namespace qarv::ui::trust_folders_paint
