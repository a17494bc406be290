/*
 * Maps between screen cells and character offsets inside one drawn table cell, so that a mouse
 * selection can start, move, be painted and be copied. A press goes through selection_at, which
 * stores the cell's key and shared text along with the offset. Later calls find the cell again by
 * that key in the current hit list, so they yield nothing when the cell is no longer listed.
 * Anchor and head are inclusive character positions; range turns them into a half-open interval,
 * which both the copied text and the painted spans are built from. Adding origin to a document row
 * gives its screen row.
 */
#include "ui/selection/table.hpp"

#include <algorithm>

#include "utils/input_edit.hpp"

namespace qarv::ui::selection::table {

namespace {

using utils::input_edit::is_word_char;

const TableCellHit* find(const std::vector<TableCellHit>& hits, const TableCellKey& key) {
    for (const auto& h : hits) {
        if (h.key == key) return &h;
    }
    return nullptr;
}

// Offset of the last character of a span, since end is exclusive. An empty span gives its start,
// which avoids going below it.
std::size_t last_of(const TableCellSpan& s) { return s.end > s.start ? s.end - 1 : s.start; }

// The character offset of (column, document row) in the cell's spans.
std::optional<std::size_t> offset_in(const TableCellHit& hit, std::uint16_t column, std::int32_t row) {
    // Clamps to the nearest text instead of failing: rows above the first span give its first
    // character, rows below the last span give its last one. Only a cell without spans gives
    // nothing here, so a drag may leave the cell and still move the head.
    const auto& spans = hit.spans;
    if (spans.empty()) return std::nullopt;
    if (row < spans.front().row) return spans.front().start;
    if (row > spans.back().row) return last_of(spans.back());
    const TableCellSpan* above = nullptr;
    for (const auto& s : spans) {
        if (s.row == row) {
            // One character is taken per column. With start 10, end 14 and first_column 20, column
            // 22 gives 12, while column 30 falls through to the last character, 13. Testing the
            // left edge first keeps the subtraction below from going negative.
            if (column <= s.first_column) return s.start;
            if (column < s.end_column && s.start + (column - s.first_column) < s.end)
                return s.start + (column - s.first_column);
            return last_of(s);
        }
        // Remembers the closest span above, so a row that lies between two spans resolves to the
        // end of the text before it.
        if (s.row < row) above = &s;
    }
    if (above) return last_of(*above);
    return std::nullopt;
}

// The result is a screen row that may lie outside the screen, even below zero, hence the signed
// 64-bit sum. An offset in a gap between two spans has no row.
std::optional<std::int64_t> row_of_offset(const TableCellHit& hit, std::int32_t origin, std::size_t offset) {
    for (const auto& s : hit.spans) {
        if (offset >= s.start && offset < s.end) return std::int64_t{s.row} + origin;
    }
    if (!hit.spans.empty() && offset >= hit.spans.back().end) return std::int64_t{hit.spans.back().row} + origin;
    return std::nullopt;
}

}  // namespace

// Expects nothing of the offsets: they may come in either order and beyond the text, and are
// clamped to the last character. Word mode grows both ends over word characters: in "foo bar" with
// anchor and head at 5, lo moves to 4 and end to 7.
CharRange TableCellSelection::range(std::uint8_t mode) const {
    const std::u32string empty;
    const std::u32string& t = text ? *text : empty;
    if (mode == 2 || t.empty()) return {0, t.size()};
    const std::size_t last = t.size() - 1;
    std::size_t lo = std::min({anchor, head, last});
    std::size_t hi = std::min(std::max(anchor, head), last);
    if (mode == 0) return {lo, hi + 1};
    while (lo > 0 && is_word_char(t[lo - 1])) --lo;
    // A selection that ends on a space or punctuation keeps that one character and does not run on
    // into the next word.
    if (!is_word_char(t[hi])) return {lo, hi + 1};
    std::size_t end = hi + 1;
    while (end < t.size() && is_word_char(t[end])) ++end;
    return {lo, end};
}

// Encodes the range as UTF-8, with the branch on c choosing one to four bytes. U+20AC takes the
// third branch and becomes E2 82 AC.
std::string TableCellSelection::selected_text(std::uint8_t mode) const {
    if (!text) return {};
    const CharRange r = range(mode);
    std::string out;
    for (std::size_t i = r.start; i < r.end; ++i) {
        char32_t c = (*text)[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::optional<TableCellSelection> selection_at(const std::vector<TableCellHit>& hits, std::int32_t origin,
                                               std::uint16_t column, std::uint16_t screen_row) {
    const std::int64_t doc = std::int64_t{screen_row} - origin;
    // Rows above the document's start or beyond 16 bits cannot hit a cell; the check also makes
    // the narrowing below lossless.
    if (doc < 0 || doc > 65535) return std::nullopt;
    const auto row = static_cast<std::int32_t>(doc);
    for (const auto& h : hits) {
        const bool inside = column >= h.area.x && column - h.area.x < h.area.width && row >= h.area.y &&
                            std::int64_t{row} - h.area.y < h.area.height;
        if (!inside) continue;
        auto off = offset_in(h, column, row);
        // The first cell that contains the point decides; one without spans ends the search.
        if (!off) return std::nullopt;
        return TableCellSelection{h.key, h.text, *off, *off};
    }
    return std::nullopt;
}

std::vector<Span> screen_spans(const std::vector<TableCellHit>& hits, std::int32_t origin,
                               const TableCellSelection& sel, std::uint8_t mode, tui::Rect area) {
    std::vector<Span> out;
    const TableCellHit* hit = find(hits, sel.key);
    if (!hit || area.width == 0) return out;
    const CharRange r = sel.range(mode);
    // Inclusive right edge. The early return on zero width above keeps the subtraction from
    // wrapping.
    const unsigned area_right = std::min(65535u, area.x + area.width - 1u);
    for (const auto& s : hit->spans) {
        const std::size_t lo = std::max(s.start, r.start);
        const std::size_t hi = std::min(s.end, r.end);
        if (hi <= lo) continue;
        // For a span starting at 10 in column 5 and a range of 12 to 15, c0 is 7 and c1 is 9, both
        // inclusive.
        const std::size_t c0 = s.first_column + (lo - s.start);
        const std::size_t c1 = c0 + (hi - lo) - 1;
        if (c1 >= s.end_column) continue;
        const std::int64_t screen = std::int64_t{s.row} + origin;
        if (screen < area.y || screen - area.y >= area.height) continue;
        const auto first = static_cast<std::uint16_t>(std::max<std::size_t>(c0, area.x));
        const auto last = static_cast<std::uint16_t>(std::min<std::size_t>(c1, area_right));
        // Clipping to the area can push first past last when the piece lies wholly to one side of
        // it.
        if (last < first) continue;
        out.push_back({static_cast<std::uint16_t>(screen), first, last});
    }
    return out;
}

std::optional<std::int64_t> head_screen_row(const std::vector<TableCellHit>& hits, std::int32_t origin,
                                            const TableCellSelection& sel) {
    const TableCellHit* hit = find(hits, sel.key);
    if (!hit) return std::nullopt;
    return row_of_offset(*hit, origin, sel.head);
}

std::optional<std::int64_t> drag_to_document_point(const std::vector<TableCellHit>& hits, std::int32_t origin,
                                                   TableCellSelection& sel, std::uint16_t column,
                                                   std::int32_t row) {
    const TableCellHit* hit = find(hits, sel.key);
    if (!hit) return std::nullopt;
    // Only the head moves; the anchor stays where the press put it, so dragging back across it
    // reverses the selection and range sorts the two.
    if (auto off = offset_in(*hit, column, row)) sel.head = *off;
    return row_of_offset(*hit, origin, sel.head);
}

}  // namespace qarv::ui::selection::table
