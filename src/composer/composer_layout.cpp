/*
 * Cuts text into hard lines at line breaks, wraps each one by word or by grapheme into byte
 * ranges, and converts between offsets and row columns on those ranges. The wrappers give at least
 * one row for a hard line, even an empty one, and page movement relies on that when it subtracts
 * one from the row count. Rows stay in text order, which the binary search behind caret, paging
 * and vertical moves needs. Widths are measured from the column where a row starts in its hard
 * line, so a Row carries that column with its text.
 */
#include "composer/composer_layout.hpp"

#include <algorithm>
#include <deque>

#include "common/text.hpp"
#include "tui/unicode.hpp"
#include "composer/tab_cells.hpp"

namespace qarv::composer_layout {
namespace {

// True for the empty text and for white space only.
bool all_white_space(std::string_view s) {
    // A one-byte ASCII cell is settled here without the general scan; the range from '\t' to '\r'
    // takes in the line feed, vertical tab and form feed.
    if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) return s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r');
    while (!s.empty()) {
        const std::size_t n = qarv::text::leading_space_len(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Glyphs that follow each other, kept as the byte range they cover and the
// column of the first: a row or a word being wrapped.
struct Run {
    bool empty = true;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t column = 0;

    // Only the first call sets start and column, later ones just move the end. Glyphs must
    // therefore come in text order, and bytes between two added glyphs fall inside the run.
    void add(std::size_t glyph_start, std::size_t glyph_end, std::size_t glyph_column) {
        if (empty) {
            start = glyph_start;
            column = glyph_column;
            empty = false;
        }
        end = glyph_end;
    }
    void clear() { empty = true; }
};

struct Glyph {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t column = 0;
    std::size_t width = 0;
};

// The wrapper sees one hard line at a time, so its offsets are shifted by line_start while its
// columns stay relative to the line. A text ending in a line break gets a last empty row: "ab\n"
// gives [0,2) and [3,3).
template <typename Wrap>
std::vector<RowRange> rows_with(std::string_view text, std::uint16_t width, Wrap&& wrap) {
    std::vector<RowRange> out;
    std::size_t line_start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', line_start);
        const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
        for (auto r : wrap(text.substr(line_start, line_end - line_start), width)) {
            r.start += line_start;
            r.end += line_start;
            out.push_back(r);
        }
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    return out;
}

}  // namespace

std::string Row::shown(std::size_t from, std::size_t to) const {
    std::string out;
    for (const auto& cell : tab_cells::cells(text, column))
        if (cell.offset >= from && cell.offset < to) out += cell.shown();
    return out;
}

// The subtractions stop at zero instead of wrapping round: a box of 80 with "> " leaves 77 cells,
// and a box of 2 still gets 1.
std::uint16_t content_width(std::uint16_t box_width, std::string_view prompt) {
    const std::size_t inner = sat_sub(sat_sub(box_width, 1), static_cast<std::size_t>(tui::display_width(prompt)));
    return static_cast<std::uint16_t>(std::max<std::size_t>(inner, 1));
}

// Each cell goes into a pending word or pending spaces, and these join the row only once the word
// is known to fit. At width 5, "ab cdef" commits "ab" at the space; "e" would make the row 6 wide,
// so "ab" is pushed, the space is dropped and "cd" carries over, giving [0,2) and [3,7) with
// column 3.
std::vector<RowRange> wrapped_ranges(std::string_view line, std::uint16_t width_u16) {
    const std::size_t width = width_u16;
    std::vector<RowRange> out;
    Run row;
    Run word;
    std::deque<Glyph> spaces;
    std::size_t row_w = 0;
    std::size_t spaces_w = 0;
    std::size_t word_w = 0;
    bool in_word = false;

    auto commit = [&] {
        for (const auto& g : spaces) row.add(g.start, g.end, g.column);
        if (!word.empty) row.add(word.start, word.end, word.column);
        row_w += spaces_w + word_w;
        spaces.clear();
        word.clear();
        spaces_w = 0;
        word_w = 0;
    };
    auto push_row = [&] { out.push_back({row.start, row.end, row.column}); };

    // Units are measured one by one: a long line never becomes a list of cells.
    tab_cells::for_each(line, 0, [&](const tab_cells::Cell& cell) {
        const std::size_t w = cell.width;
        // A cell wider than the whole row could never be placed, so it takes no width and starts
        // no run.
        if (w > width) return;
        const bool is_space = all_white_space(cell.text);
        const Glyph g{cell.offset, cell.offset + cell.text.size(), cell.column, w};
        // A finished word moves into the row at the next space. The second test breaks a word too
        // long for any row: at width 5, "abcdefg" commits "abcde" when "f" arrives, and the break
        // below then pushes it.
        if ((in_word && is_space) || (row.empty && spaces_w + word_w + w > width)) commit();
        if (row_w >= width || (w > 0 && row_w + spaces_w + word_w + w > width)) {
            // An empty row gets this far only at width 0, with a zero-width cell.
            if (row.empty) {
                out.push_back({cell.offset, cell.offset, cell.column});
            } else {
                push_row();
            }
            row.clear();
            // White space that would have fitted in the free columns of the row just pushed is
            // swallowed; what is left stays pending and opens the next row. This must read row_w
            // before it is reset.
            std::size_t room = sat_sub(width, row_w);
            while (!spaces.empty() && spaces.front().width <= room) {
                room -= spaces.front().width;
                spaces_w -= spaces.front().width;
                spaces.pop_front();
            }
            row_w = 0;
            // The space that caused the break is swallowed too, so "hello world" at width 5 gives
            // [0,5) and [6,11).
            if (spaces.empty() && is_space) return;
        }
        if (is_space) {
            spaces.push_back(g);
            spaces_w += w;
            in_word = false;
        } else {
            word.add(g.start, g.end, g.column);
            word_w += w;
            in_word = true;
        }
    });
    // The last word and any trailing spaces are still pending here and would be lost without this
    // commit.
    commit();
    if (!row.empty) push_row();
    if (out.empty()) out.push_back({0, 0, 0});
    return out;
}

// Rows here follow each other without gaps, since no white space is swallowed: "abcdef" at width 3
// gives [0,3) and [3,6) with columns 0 and 3.
std::vector<RowRange> hard_wrapped_ranges(std::string_view line, std::uint16_t width) {
    std::vector<RowRange> out;
    std::size_t row_start = 0;
    std::size_t row_w = 0;
    std::size_t column = 0;
    tab_cells::for_each(line, 0, [&](const tab_cells::Cell& cell) {
        // The offset test keeps a cell wider than the row from pushing an empty row; it gets a row
        // to itself instead.
        if (cell.offset > row_start && row_w + cell.width > width) {
            out.push_back({row_start, cell.offset, column});
            column += row_w;
            row_w = 0;
            row_start = cell.offset;
        }
        row_w += cell.width;
    });
    out.push_back({row_start, line.size(), column});
    return out;
}

// Finds the first row starting after the offset and steps back one. An offset in swallowed white
// space is clamped to the end of the row before it, while one equal to a row's start belongs to
// that row and not to the end of the previous one.
Position visual_position(std::span<const RowRange> rows, std::string_view text, std::size_t offset) {
    if (rows.empty()) return {};
    auto after = std::upper_bound(rows.begin(), rows.end(), offset,
                                  [](std::size_t o, const RowRange& r) { return o < r.start; });
    std::size_t row = sat_sub(static_cast<std::size_t>(after - rows.begin()), 1);
    row = std::min(row, rows.size() - 1);
    const RowRange& r = rows[row];
    const std::size_t clamped = std::clamp(offset, r.start, r.end);
    return {row, tab_cells::cells_width(text.substr(r.start, clamped - r.start), r.column)};
}

// Adds up widths until they pass the column, so both columns of a wide unit lead to its start.
std::size_t offset_in_row(const Row& row, std::size_t column) {
    std::size_t sum = 0;
    std::size_t last_start = 0;
    for (const auto& cell : tab_cells::cells(row.text, row.column)) {
        sum += cell.width;
        if (sum > column) return row.start + cell.offset;
        last_start = cell.offset;
    }
    // At a soft wrap the row's end can be the next row's start, and returning it would put the
    // cursor one row lower. With rows [0,3) and [3,6), column 9 of the first gives 2, not 3.
    return row.start + (row.ends_line ? row.text.size() : last_start);
}

namespace {

// The word-wrapped rows of the text laid out last. A frame lays the composer
// out more than once (its height, then its drawing, then the mouse), and a
// long text costs a whole pass each time; a changed text or width lays out anew.
std::vector<RowRange> word_wrapped(std::string_view text, std::uint16_t width) {
    thread_local struct {
        std::string text;
        std::uint16_t width = 0;
        std::vector<RowRange> rows;
        bool valid = false;
    } last;
    // The text is compared in full against an owned copy, because a caller's view may point at a
    // buffer edited in place.
    if (!last.valid || last.width != width || last.text != text) {
        last.rows = rows_with(text, width, wrapped_ranges);
        last.text.assign(text);
        last.width = width;
        last.valid = true;
    }
    return last.rows;
}

}  // namespace

ComposerLayout::ComposerLayout(std::string_view text, std::string_view prompt, std::size_t cursor,
                               std::uint16_t width)
    : ComposerLayout(word_wrapped(text, content_width(width, prompt)), text, cursor) {}

ComposerLayout ComposerLayout::hard_wrapped(std::string_view text, std::size_t cursor, std::uint16_t width) {
    const std::uint16_t w = std::max<std::uint16_t>(width, 1);
    auto rows = rows_with(text, w, hard_wrapped_ranges);
    // A cursor at the end of a full row would need a column beyond the width. "abc" at width 3
    // with the cursor at 3 is wrapped again at 2, giving "ab" and "c" with the cursor at column 1
    // of the second row. Width 1 cannot shrink further and is left alone.
    if (width >= 2 && visual_position(rows, text, cursor).column == w) {
        rows = rows_with(text, static_cast<std::uint16_t>(w - 1), hard_wrapped_ranges);
    }
    return ComposerLayout(std::move(rows), text, cursor);
}

Row ComposerLayout::row_at(std::size_t index) const {
    const RowRange& r = rows_.at(index);
    Row row;
    row.text = text_.substr(r.start, r.end - r.start);
    row.index = index;
    row.start = r.start;
    row.column = r.column;
    row.ends_line = r.end >= text_.size() || text_[r.end] == '\n';
    return row;
}

std::vector<Row> ComposerLayout::rows() const {
    std::vector<Row> out;
    out.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) out.push_back(row_at(i));
    return out;
}

std::size_t ComposerLayout::offset_at(std::size_t row, std::size_t column) const {
    if (rows_.empty()) return 0;
    return offset_in_row(row_at(std::min(row, rows_.size() - 1)), column);
}

// The column is taken from the cursor's present row; no earlier column is remembered when a
// shorter row has narrowed it.
std::optional<std::size_t> ComposerLayout::vertical_offset(bool down) const {
    const Position p = visual_position(rows_, text_, cursor_);
    if (down ? p.row + 1 >= rows_.size() : p.row == 0) return std::nullopt;
    return offset_in_row(row_at(down ? p.row + 1 : p.row - 1), p.column);
}

// Unlike vertical_offset, this stops at the first or last row instead of giving nothing. A height
// of 10 moves 8 rows.
std::size_t ComposerLayout::page_cursor(std::uint16_t height, bool down) const {
    const std::size_t page = std::max<std::size_t>(sat_sub(height, 2), 1);
    const Position p = visual_position(rows_, text_, cursor_);
    const std::size_t target = down ? std::min(p.row + page, rows_.size() - 1) : sat_sub(p.row, page);
    return offset_at(target, p.column);
}

std::size_t ComposerLayout::caret_row() const { return visual_position(rows_, text_, cursor_).row; }

std::optional<std::size_t> ComposerLayout::caret_in(const Row& row) const {
    if (caret_row() != row.index) return std::nullopt;
    return std::clamp(cursor_, row.start, row.end()) - row.start;
}

// Depends on the caret row and height alone: caret row 9 in a height of 4 gives 6, so rows 6 to 9
// show, and a caret in the first 4 rows gives 0.
std::size_t ComposerLayout::scroll(std::uint16_t height) const {
    return sat_sub(caret_row(), sat_sub(height, 1));
}

}  // namespace qarv::composer_layout
