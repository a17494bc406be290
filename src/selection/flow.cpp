/*
 * Resolves a selection given in document rows into highlight spans on the screen. resolve() orders
 * the two points, clips them to the visible rows and passes each row to body(), which finds the
 * text past the gutter and trims blanks at the right. snap() then widens the first and last
 * surviving rows for word and line mode. number_gutter_rows() runs separately and yields indents
 * in the form resolve() takes; its gutter walk has to agree with the one in body(), or the indent
 * would land on the wrong column.
 */
#include "selection/flow.hpp"

#include <algorithm>
#include <optional>

#include "selection/cells.hpp"

namespace qarv::selection::flow {

namespace {

using cells::is_blank;

constexpr std::string_view kRule = "\u2500";

bool is_gutter(std::string_view sym) {
    static constexpr std::string_view kGutters[] = {"\u23A2", "\u23A3", "\u23F5", "\u23F7", "\u25A0", "\u258C",
                                                    ">",      "/"};
    return std::find(std::begin(kGutters), std::end(kGutters), sym) != std::end(kGutters);
}

std::string_view symbol(const tui::Buffer& buf, std::uint16_t column, std::uint16_t row) {
    const auto* cell = buf.cell(column, row);
    return cell ? cell->symbol() : std::string_view{};
}

// Caps at 65535, so a column near the limit can't wrap round to the left edge.
std::uint16_t sat_add(std::uint16_t a, unsigned b) { return static_cast<std::uint16_t>(std::min(65535u, a + b)); }

std::uint16_t indent_of(const std::vector<ui::transcript::HangingIndent>& indents, std::uint16_t row) {
    for (const auto& h : indents) {
        if (row >= h.first_row && row < h.end_row) return h.indent;
    }
    return 0;
}

// Resolves one row between `first` and `last` against the frame.
std::optional<Row> body(const tui::Buffer& buf, std::uint16_t x, std::uint16_t right, std::uint16_t row,
                        std::uint16_t first, std::uint16_t last, bool strip, bool keep_blank,
                        const std::vector<ui::transcript::HangingIndent>& indents) {
    std::vector<std::uint16_t> filled;
    // The counter is wider than a column so that the loop also ends when `right` is 65535.
    for (unsigned c = x; c <= right; ++c) {
        if (!is_blank(buf, static_cast<std::uint16_t>(c), row)) filled.push_back(static_cast<std::uint16_t>(c));
    }
    const std::uint16_t default_start = strip ? std::min<std::uint16_t>(sat_add(x, 2), right) : x;
    if (filled.empty()) {
        const std::uint16_t start = std::max(first, default_start);
        // A blank row is kept as one cell at `start`, unless the selection ends left of it.
        if (!keep_blank || last < start) return std::nullopt;
        return Row{row, default_start, default_start, start, start};
    }
    const std::uint16_t d = filled.front();
    const std::uint16_t k = filled.back();
    // Text that begins inside the two-column margin isn't cut off.
    std::uint16_t w = std::min(default_start, d);
    if (strip) {
        const bool rule = std::all_of(filled.begin(), filled.end(),
                                      [&](std::uint16_t c) { return symbol(buf, c, row) == kRule; });
        if (rule) return std::nullopt;
        bool gutter = false;
        // Skips leading gutter glyphs that are each followed by a blank. With x = 0, glyphs at
        // columns 0 and 2 and text at 4, `w` becomes 2, then 4; an indent of 5 for the row makes
        // it 9.
        for (std::size_t i = 0; i < filled.size(); ++i) {
            const std::uint16_t c = filled[i];
            if (!is_gutter(symbol(buf, c, row)) || !is_blank(buf, sat_add(c, 1), row) || c == 65535) break;
            w = sat_add(c, 2);
            gutter = true;
        }
        if (gutter) w = sat_add(w, indent_of(indents, row));
    }
    const std::uint16_t start = std::max(first, w);
    std::optional<std::uint16_t> end;
    // A signed counter, since with `start` 0 it has to go below zero to end the loop.
    for (int c = last; c >= start; --c) {
        if (!is_blank(buf, static_cast<std::uint16_t>(c), row)) {
            end = static_cast<std::uint16_t>(c);
            break;
        }
    }
    // The selected part holds only blanks. Such a row is dropped even under `keep_blank`, which
    // covers just the rows with no content at all.
    if (!end) return std::nullopt;
    return Row{row, std::min(k, w), k, start, *end};
}

void snap(const tui::Buffer& buf, std::vector<Row>& rows, std::uint8_t mode) {
    if (rows.empty() || mode == 0) return;
    Row& top = rows.front();
    Row& bottom = rows.back();
    if (mode == 1) {
        // The content bounds limit both walks, so a word doesn't grow into the gutter.
        top.first = cells::word_start(buf, top.first, top.content_start, top.screen_row);
        bottom.last = cells::word_end(buf, bottom.last, bottom.content_end, bottom.screen_row);
        return;
    }
    // Equal bounds mean a kept blank row or a single column of content, where `first` stays put.
    if (top.content_start < top.content_end) {
        std::uint16_t c = top.content_start;
        while (c < top.content_end && is_blank(buf, c, top.screen_row)) ++c;
        top.first = c;
    }
    bottom.last = bottom.content_end;
}

}  // namespace

std::vector<ui::transcript::HangingIndent> number_gutter_rows(const tui::Buffer& buf, tui::Rect area,
                                                              std::uint16_t top, std::uint16_t bottom,
                                                              std::uint16_t width) {
    std::vector<ui::transcript::HangingIndent> out;
    if (area.width == 0 || width == 0) return out;
    const unsigned right = std::min(65535u, unsigned{area.x} + area.width - 1u);
    for (unsigned row = top; row < bottom; ++row) {
        const auto y = static_cast<std::uint16_t>(row);
        // The text starts two columns after the last gutter glyph, as the resolver reads it.
        std::optional<unsigned> text;
        for (unsigned c = area.x;;) {
            while (c <= right && is_blank(buf, static_cast<std::uint16_t>(c), y)) ++c;
            const auto col = static_cast<std::uint16_t>(std::min(c, 65535u));
            if (c > right || !is_gutter(symbol(buf, col, y)) || !is_blank(buf, sat_add(col, 1), y)) break;
            text = c += 2;
        }
        // body() applies an indent only after a gutter glyph, so rows without one need no entry.
        if (!text) continue;
        bool numbers = true;
        for (unsigned k = 0; k < width && numbers; ++k) {
            const std::string_view s = symbol(buf, static_cast<std::uint16_t>(std::min(65535u, *text + k)), y);
            // Multi-byte and empty symbols become '\0' and fail the test. For width 4, " 12 "
            // passes and "Edit" fails at its first letter.
            const char ch = s.size() == 1 ? s[0] : '\0';
            numbers = ch == ' ' || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-';
        }
        if (numbers) out.push_back({y, static_cast<std::uint16_t>(row + 1), width});
    }
    return out;
}

std::vector<ui::selection::Span> resolve(const Selection& sel, std::uint8_t mode, const tui::Buffer& buf, tui::Rect area,
                          const std::vector<ui::transcript::HangingIndent>& indents, bool keep_blank_rows) {
    ui::selection::Point start = sel.anchor;
    ui::selection::Point end = sel.head;
    // Points compare by row, then column, so an upward drag resolves like a downward one and
    // `end_exclusive` applies to the later point.
    if (std::pair(end.row, end.column) < std::pair(start.row, start.column)) std::swap(start, end);
    const std::uint16_t x = area.x;
    const std::uint16_t right = area.width == 0 ? x : static_cast<std::uint16_t>(std::min(65535u, x + area.width - 1u));
    std::uint16_t end_column = end.column;
    // With x = 0 and right = 79, an exclusive end at 10 becomes 9; an end on either edge column
    // stays as it is.
    if (sel.end_exclusive && mode == 0 && end_column > x && end_column < right) --end_column;

    // Finds the document rows on screen, in 64 bits so that negative values don't wrap. With
    // area.y = 2, height = 10 and origin = -5 they are 7 to 16, so a selection of rows 5 to 9 is
    // cut to 7 to 9, on screen rows 2 to 4.
    const std::int64_t visible_top = std::int64_t{area.y} - sel.origin;
    const std::int64_t visible_bottom = std::int64_t{area.y} + area.height - 1 - sel.origin;
    const std::int64_t lo = std::max<std::int64_t>(visible_top, start.row);
    const std::int64_t hi = std::min<std::int64_t>(visible_bottom, end.row);
    std::vector<Row> rows;
    if (area.height == 0 || lo > hi) return {};
    for (std::int64_t doc = lo; doc <= hi; ++doc) {
        const auto screen = static_cast<std::uint16_t>(doc + sel.origin);
        std::uint16_t first = doc == start.row ? start.column : x;
        std::uint16_t last = doc == end.row ? end_column : right;
        first = std::clamp(first, x, right);
        last = std::clamp(last, x, right);
        if (auto r = body(buf, x, right, screen, first, last, sel.strip_gutters, keep_blank_rows, indents)) {
            rows.push_back(*r);
        }
    }
    // Runs once all rows are collected, because dropped rows decide which ones are first and last.
    snap(buf, rows, mode);
    std::vector<ui::selection::Span> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({r.screen_row, r.first, r.last});
    return out;
}

}  // namespace qarv::selection::flow
