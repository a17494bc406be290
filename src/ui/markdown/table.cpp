/*
 * Draws a table as boxed text lines and records where each cell and its text landed. render_table
 * settles the column widths once, then alternates border lines from rule with render_row; borders
 * and rows line up only while they share the same widths and margin. render_row wraps the cells,
 * records a TableCell per column and then pushes the lines, in that order, because the recorded y
 * is the line count before the push. Widths include the two blank columns around the text but not
 * the border characters.
 */
#include "ui/markdown/table.hpp"

#include <algorithm>

#include "tui/unicode.hpp"
#include "ui/markdown/table_layout.hpp"
#include "ui/markdown/wrap.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::table {
namespace {

std::uint16_t clamp16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

// A table line's spans built character by character: blank columns of the
// margin, then runs of equal style, as `text::merge` gives them for the
// line's characters.
class SpanLine {
public:
    // The margin is a span of its own even at zero columns, so open can look at the back of spans
    // from the start.
    explicit SpanLine(std::size_t margin) { line_.spans.push_back(text::pad(margin)); }
    void put(char32_t ch, const tui::Style& style) {
        std::string& s = open(style);
        if (ch < 0x80) {
            s.push_back(static_cast<char>(ch));
        } else {
            tui::append_utf8(s, ch);
        }
    }
    // A count of zero could still open an empty span, so render_row calls this only when there is
    // something to fill.
    void put_spaces(std::size_t count, const tui::Style& style) { open(style).append(count, ' '); }
    tui::Line line() && { return std::move(line_); }

private:
    // Gives the text of the span that takes the next character, starting a new span when the style
    // changes. The first call has to start one as well, or a character in the margin's style would
    // be appended to the margin.
    std::string& open(const tui::Style& style) {
        if (!started_ || !(line_.spans.back().style == style)) {
            line_.spans.emplace_back(std::string(), style);
            started_ = true;
        }
        return line_.spans.back().content;
    }
    tui::Line line_;
    bool started_ = false;  // the margin span takes no characters
};

}  // namespace

tui::Line rule(std::string_view left, std::string_view middle, std::string_view right,
               const std::vector<std::size_t>& widths, std::size_t margin) {
    static constexpr std::string_view kDash = "\xE2\x94\x80";
    static const std::string kDashes = [] {
        std::string d;
        for (int k = 0; k < 128; ++k) d += kDash;
        return d;
    }();
    std::size_t bytes = left.size();
    for (std::size_t w : widths) bytes = text::sat_add(bytes, text::sat_add(w * kDash.size(), right.size()));
    std::string s;
    s.reserve(bytes);
    s += left;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Dashes are copied in chunks of at most 128, so a column of 300 takes 128, 128 and 44. A
        // column of width 0 adds none and leaves just its junction.
        for (std::size_t left_over = widths[i]; left_over > 0;) {
            const std::size_t n = std::min<std::size_t>(left_over, 128);
            s.append(kDashes, 0, n * kDash.size());
            left_over -= n;
        }
        // Widths {5, 4} give 1 + 5 + 1 + 4 + 1 = 12 columns after the margin, as many as
        // render_row fills for them.
        s += i + 1 < widths.size() ? middle : right;
    }
    tui::Line line;
    line.spans.reserve(2);
    line.spans.push_back(text::pad(margin));
    line.spans.emplace_back(std::move(s), tui::Style{}.with_fg(theme::md_table_border()));
    return line;
}

void render_row(const std::vector<Row>& cells, const std::vector<std::size_t>& widths, bool is_header,
                std::size_t table_index, std::size_t row_index, std::size_t margin, Out& out) {
    render_row(std::vector<RowView>(cells.begin(), cells.end()), widths, is_header, table_index, row_index, margin, out);
}

void render_row(const std::vector<RowView>& cells, const std::vector<std::size_t>& widths, bool is_header,
                std::size_t table_index, std::size_t row_index, std::size_t margin, Out& out) {
    const std::size_t n = widths.size();
    // A row shorter than the header yields empty cells here, which are still drawn and recorded;
    // cells past the last column are ignored.
    auto cell_at = [&](std::size_t i) -> RowView { return i < cells.size() ? cells[i] : RowView(); };
    // The wrapped lines of column i are pieces[first[i] .. first[i + 1]).
    // Scratch space is kept from row to row.
    thread_local std::vector<text::Piece> pieces;
    thread_local std::vector<std::size_t> first;
    thread_local std::vector<std::size_t> line_widths;
    thread_local Row line;
    pieces.clear();
    first.assign(n + 1, 0);
    std::size_t height = 1;
    for (std::size_t i = 0; i < n; ++i) {
        first[i] = pieces.size();
        // Up to width 2 there is no room between the blanks, so no text is drawn, though tc.text
        // below still holds it. The empty piece keeps one line for the column.
        if (widths[i] > 2) {
            text::wrap_pieces_into(cell_at(i), widths[i] - 2, pieces);
        } else {
            pieces.push_back(text::Piece{});
        }
        height = std::max(height, pieces.size() - first[i]);
    }
    // The closing entry lets the last column use the same first[i + 1] bound as the others.
    first[n] = pieces.size();
    auto line_of = [&](std::size_t i, std::size_t k) {
        const auto& p = pieces[first[i] + k];
        return cell_at(i).subspan(p.begin, p.end - p.begin);
    };
    const std::size_t y = out.lines.len();
    // Starts after the left border and moves on by each cell's width plus the border to its right:
    // margin 2 and widths {5, 4} put the cells at 3 and 9.
    std::size_t x = margin + 1;
    line_widths.assign(pieces.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const RowView cell = cell_at(i);
        TableCell tc;
        tc.text = std::make_shared<const std::string>(text::to_utf8(cell));
        tc.table = table_index;
        tc.row = row_index;
        tc.col = i;
        tc.x = clamp16(x);
        tc.y = clamp16(y);
        // Cut so that x + width stays within 16 bits; the height below is cut likewise and is that
        // of the whole row, also for cells with fewer lines.
        tc.width = static_cast<std::uint16_t>(std::min<std::size_t>(widths[i], 65535 - tc.x));
        tc.height = static_cast<std::uint16_t>(std::min<std::size_t>(height, 65535 - tc.y));
        std::size_t pos = 0;
        for (std::size_t k = 0; k < first[i + 1] - first[i]; ++k) {
            const auto line = line_of(i, k);
            line_widths[first[i] + k] = text::cell_width(line);
            while (pos < cell.size() && cell[pos].ch == U'\n') ++pos;
            if (line.empty()) continue;
            // Wrapping never changes characters: the line is the next run of the cell's text.
            TableCellSpan span;
            // Start and end count characters of the cell, not bytes of tc.text and not screen
            // columns.
            span.start = pos;
            span.end = std::min(pos + line.size(), cell.size());
            span.line = clamp16(y + k);
            // The 1 steps over the leading blank. x_end is the last column covered, not one past
            // it: with x = 3 a two-column line spans 4 to 5.
            span.x_start = clamp16(x + 1);
            span.x_end = clamp16(x + line_widths[first[i] + k]);
            tc.spans.push_back(span);
            pos = span.end;
            while (pos < cell.size() && (cell[pos].ch == U' ' || cell[pos].ch == U'\n')) ++pos;
        }
        out.cells.push_back(std::move(tc));
        x += widths[i] + 1;
    }
    const tui::Style border = tui::Style{}.with_fg(theme::md_table_border());
    const tui::Style header_style = tui::Style{}.with_fg(theme::primary());
    // Header fill takes the header style and so shares a span with the text; the blanks beside the
    // borders keep the default style.
    const tui::Style fill = is_header ? header_style : tui::Style{};
    for (std::size_t k = 0; k < height; ++k) {
        // A line without link characters has no link runs: its spans are built straight away.
        bool linked = false;
        for (std::size_t i = 0; i < n && !linked; ++i) {
            // Past a column's last line, line_of would run into the pieces of the next column.
            if (k >= first[i + 1] - first[i]) continue;
            for (const auto& c : line_of(i, k)) linked = linked || c.link.has_value();
        }
        if (!linked) {
            SpanLine spans(margin);
            spans.put(U'\u2502', border);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t w = widths[i];
                // Width 0 gets no blank, width 1 one and width 2 both; text needs more. At width 8
                // a four-column line becomes blank, text, two of fill, blank.
                if (w >= 1) spans.put(U' ', {});
                std::size_t used = 0;
                if (k < first[i + 1] - first[i]) {
                    for (const auto& c : line_of(i, k)) spans.put(c.ch, is_header ? header_style : c.style);
                    used = line_widths[first[i] + k];
                }
                if (used < text::sat_sub(w, 2)) spans.put_spaces(text::sat_sub(w, 2) - used, fill);
                if (w >= 2) spans.put(U' ', {});
                spans.put(U'\u2502', border);
            }
            out.lines.push(std::move(spans).line());
            continue;
        }
        // Same layout as the branch above, built from styled characters so that push_row still
        // sees their links. A change to one branch needs the same change in the other, or lines
        // with links shift against the rest.
        line.clear();
        line.push_back(StyledChar{U'\u2502', border, std::nullopt});
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t w = widths[i];
            if (w >= 1) line.push_back(StyledChar{U' ', {}, std::nullopt});
            std::size_t used = 0;
            if (k < first[i + 1] - first[i]) {
                for (const auto& c : line_of(i, k)) {
                    // The header replaces the character's style but keeps its link.
                    line.push_back(is_header ? StyledChar{c.ch, header_style, c.link} : c);
                }
                used = line_widths[first[i] + k];
            }
            for (; used < text::sat_sub(w, 2); ++used) line.push_back(StyledChar{U' ', fill, std::nullopt});
            if (w >= 2) line.push_back(StyledChar{U' ', {}, std::nullopt});
            line.push_back(StyledChar{U'\u2502', border, std::nullopt});
        }
        out.lines.push_row({text::pad(margin)}, line);
    }
}

void render_table(const std::vector<Row>& header, const std::vector<std::vector<Row>>& rows, std::uint16_t width,
                  std::size_t margin, Out& out) {
    render_table(table_layout::grid_of(header, rows), width, margin, out);
}

void render_table(const table_layout::Grid& grid, std::uint16_t width, std::size_t margin, Out& out) {
    const auto& header = grid.header;
    const auto& rows = grid.rows;
    // The header sets the number of columns, so body rows without one draw nothing.
    if (header.empty()) return;
    const auto widths = table_layout::column_widths(grid, width, margin);
    // Read once, so that header and body carry the same table number; nothing here advances
    // out.tables.
    const std::size_t index = out.tables;
    out.lines.push(rule("\xE2\x94\x8C", "\xE2\x94\xAC", "\xE2\x94\x90", widths, margin));
    render_row(header, widths, true, index, 0, margin, out);
    // Built once and pushed before each body row. With one-line cells, two body rows make seven
    // lines: top, header, rule, row, rule, row, bottom.
    const tui::Line between = rule("\xE2\x94\x9C", "\xE2\x94\xBC", "\xE2\x94\xA4", widths, margin);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out.lines.push(between);
        render_row(rows[r], widths, false, index, r + 1, margin, out);
    }
    out.lines.push(rule("\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\x98", widths, margin));
}

}  // namespace qarv::ui::markdown::table
