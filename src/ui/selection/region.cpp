/*
 * Decides which cells of a surface can be selected and turns finished spans into text. Hit tests
 * start from the area, then exclude the scrollbar's cells and the holes. For copying, spans are
 * first cut around the holes and the remaining pieces are then read from the buffer.
 */
#include "ui/selection/region.hpp"

#include "ui/mouse/regions.hpp"

namespace qarv::ui::selection::region {

bool Region::contains(std::uint16_t column, std::uint16_t row) const {
    if (!ui::mouse::area_contains(area, column, row)) return false;
    if (scrollbar && area.width > 0 && column == area.x + area.width - 1) {
        if (scroll != ScrollTarget::TrustBody) return false;
        if (row >= content.y && row - content.y < content.height) return false;
    }
    return true;
}

bool Region::selectable(std::uint16_t column, std::uint16_t row) const {
    if (!contains(column, row)) return false;
    for (const auto& h : holes) {
        if (h.row == row && column >= h.first && column <= h.last) return false;
    }
    return true;
}

std::vector<Span> split(const std::vector<Span>& spans, const std::vector<Hole>& holes) {
    std::vector<Span> out;
    std::vector<Span> pieces;
    for (const auto& span : spans) {
        // Each hole cuts whatever the earlier ones left, so holes may overlap and come in any
        // order. Columns 2 to 10 with holes 4 to 5 and 8 to 12 become 2 to 3 and 6 to 10, then 2
        // to 3 and 6 to 7.
        pieces.assign(1, span);
        for (const auto& h : holes) {
            if (h.row != span.row) continue;
            std::vector<Span> next;
            for (const auto& p : pieces) {
                if (h.last < p.first || h.first > p.last) {
                    next.push_back(p);
                    continue;
                }
                // The strict comparisons avoid empty pieces and keep first - 1 and last + 1 from
                // wrapping at 0 and 65535. A hole over the whole piece leaves nothing of it.
                if (h.first > p.first) next.push_back({p.row, p.first, static_cast<std::uint16_t>(h.first - 1)});
                if (h.last < p.last) next.push_back({p.row, static_cast<std::uint16_t>(h.last + 1), p.last});
            }
            pieces = std::move(next);
        }
        out.insert(out.end(), pieces.begin(), pieces.end());
    }
    return out;
}

std::string extract(const tui::Buffer& buf, const std::vector<Span>& spans) {
    std::string out;
    std::string row;
    // Trims at the end of a row, not of a span, so blanks before a hole inside a row are kept.
    auto finish_row = [&] {
        while (!row.empty() && (row.back() == ' ' || row.back() == '\t')) row.pop_back();
        out += row;
        row.clear();
    };
    // Rows are told apart by comparing neighbouring spans, so the spans of one row must be
    // adjacent in the list.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        // The pieces of one row left by holes stay on one line.
        if (i > 0 && spans[i - 1].row != s.row) {
            finish_row();
            out += '\n';
        }
        // The counter is wider than 16 bits, so a span ending at column 65535 still ends the loop.
        for (unsigned c = s.first; c <= s.last; ++c) {
            if (const auto* cell = buf.cell(static_cast<std::uint16_t>(c), s.row)) row += cell->symbol();
        }
    }
    // The last row has no row change after it to flush it, and it gets no newline.
    finish_row();
    return out;
}

}  // namespace qarv::ui::selection::region
