#include "ui/markdown/table.hpp"

#include <algorithm>

#include "ui/markdown/table_layout.hpp"
#include "ui/theme.hpp"

namespace qarv::ui::markdown::table {
namespace {

std::uint16_t clamp16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

}  // namespace

tui::Line rule(std::string_view left, std::string_view middle, std::string_view right,
               const std::vector<std::size_t>& widths, std::size_t margin) {
    std::string s(left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        for (std::size_t k = 0; k < widths[i]; ++k) s += "\xE2\x94\x80";
        s += i + 1 < widths.size() ? middle : right;
    }
    return text::pad_line({tui::Span(std::move(s), tui::Style{}.with_fg(theme::md_table_border()))}, margin);
}

void render_row(const std::vector<Row>& cells, const std::vector<std::size_t>& widths, bool is_header,
                std::size_t table_index, std::size_t row_index, std::size_t margin, Out& out) {
    static const Row kEmpty;
    const std::size_t n = widths.size();
    std::vector<std::vector<Row>> wrapped(n);
    std::size_t height = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const Row& cell = i < cells.size() ? cells[i] : kEmpty;
        wrapped[i] = widths[i] > 2 ? text::wrap_chars(cell, widths[i] - 2) : std::vector<Row>{Row{}};
        height = std::max(height, wrapped[i].size());
    }
    const std::size_t y = out.lines.len();
    std::size_t x = margin + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const Row& cell = i < cells.size() ? cells[i] : kEmpty;
        TableCell tc;
        tc.text = std::make_shared<const std::string>(text::to_utf8(cell));
        tc.table = table_index;
        tc.row = row_index;
        tc.col = i;
        tc.x = clamp16(x);
        tc.y = clamp16(y);
        tc.width = static_cast<std::uint16_t>(std::min<std::size_t>(widths[i], 65535 - tc.x));
        tc.height = static_cast<std::uint16_t>(std::min<std::size_t>(height, 65535 - tc.y));
        std::size_t pos = 0;
        for (std::size_t k = 0; k < wrapped[i].size(); ++k) {
            const Row& line = wrapped[i][k];
            while (pos < cell.size() && cell[pos].ch == U'\n') ++pos;
            if (line.empty()) continue;
            // Wrapping never changes characters: the line is the next run of the cell's text.
            TableCellSpan span;
            span.start = pos;
            span.end = std::min(pos + line.size(), cell.size());
            span.line = clamp16(y + k);
            span.x_start = clamp16(x + 1);
            span.x_end = clamp16(x + text::cell_width(line));
            tc.spans.push_back(span);
            pos = span.end;
            while (pos < cell.size() && (cell[pos].ch == U' ' || cell[pos].ch == U'\n')) ++pos;
        }
        out.cells.push_back(std::move(tc));
        x += widths[i] + 1;
    }
    const tui::Style border = tui::Style{}.with_fg(theme::md_table_border());
    const tui::Style header_style = tui::Style{}.with_fg(theme::primary());
    for (std::size_t k = 0; k < height; ++k) {
        Row line;
        line.push_back(StyledChar{U'\u2502', border, std::nullopt});
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t w = widths[i];
            if (w >= 1) line.push_back(StyledChar{U' ', {}, std::nullopt});
            std::size_t used = 0;
            if (k < wrapped[i].size()) {
                for (const auto& c : wrapped[i][k]) {
                    line.push_back(is_header ? StyledChar{c.ch, header_style, c.link} : c);
                }
                used = text::cell_width(wrapped[i][k]);
            }
            const tui::Style fill = is_header ? header_style : tui::Style{};
            for (; used < text::sat_sub(w, 2); ++used) line.push_back(StyledChar{U' ', fill, std::nullopt});
            if (w >= 2) line.push_back(StyledChar{U' ', {}, std::nullopt});
            line.push_back(StyledChar{U'\u2502', border, std::nullopt});
        }
        out.lines.push_row({text::pad(margin)}, line);
    }
}

void render_table(const std::vector<Row>& header, const std::vector<std::vector<Row>>& rows, std::uint16_t width,
                  std::size_t margin, Out& out) {
    if (header.empty()) return;
    const auto widths = table_layout::column_widths(header, rows, width, margin);
    const std::size_t index = out.tables;
    out.lines.push(rule("\xE2\x94\x8C", "\xE2\x94\xAC", "\xE2\x94\x90", widths, margin));
    render_row(header, widths, true, index, 0, margin, out);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out.lines.push(rule("\xE2\x94\x9C", "\xE2\x94\xBC", "\xE2\x94\xA4", widths, margin));
        render_row(rows[r], widths, false, index, r + 1, margin, out);
    }
    out.lines.push(rule("\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\x98", widths, margin));
}

}  // namespace qarv::ui::markdown::table
