// The small text primitives under markdown drawing: the styled character,
// display widths of styled rows, word wrapping of a row to a column count,
// whitespace collapsing, turning characters back into spans and blank-column
// padding. Every width comes from the toolkit's one width function.
//
//   auto rows = text::wrap_chars(chars, 36);   // at least one row
//   tui::Line l = text::pad_line(text::merge(rows[0]), 2);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::ui::markdown {

// One character of inline text: the character, its style and the index of the
// link target it belongs to (into the targets of the lines it ends up in).
struct StyledChar {
    char32_t ch = 0;
    tui::Style style;
    std::optional<std::size_t> link;
    bool operator==(const StyledChar&) const = default;
};

using Row = std::vector<StyledChar>;
// A piece of a row, without a copy.
using RowView = std::span<const StyledChar>;

namespace text {

// One unstyled span of n spaces.
tui::Span pad(std::size_t n);
// `pad(n)` followed by the spans.
tui::Line pad_line(std::vector<tui::Span> spans, std::size_t n);
// Display width of the row's text.
std::size_t cell_width(RowView row);
// Every Unicode white-space character becomes one space, and no space follows
// another; nothing is trimmed.
std::string collapse_ws(std::string_view text);
// Word wrapping at max(width, 1) columns; a line feed in the row ends a row.
// At least one row; rows carry no trailing spaces.
std::vector<Row> wrap_chars(RowView row, std::size_t width);
// The rows of `wrap_chars` as [begin, end) character ranges of `row`: every
// row is a contiguous piece of it (line feeds and trailing spaces left out).
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::vector<Piece> wrap_pieces(RowView row, std::size_t width);
// `wrap_chars(row, width).size()`, without building the rows.
std::size_t wrap_count(RowView row, std::size_t width);
// Runs of equal style as spans (the link index is not compared).
std::vector<tui::Span> merge(RowView row);
// The extended grapheme clusters of row[begin, end): (characters, display width) each.
struct WordWidths {
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    std::size_t total = 0;
};
WordWidths word_widths(RowView row, std::size_t begin, std::size_t end);
// True when every character is printable ASCII: each is then a cluster of its
// own, one column wide.
bool is_plain_ascii(RowView row);
// The text of a row as UTF-8.
std::string to_utf8(RowView row);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// True when no span holds a character other than white space.
bool is_blank(const std::vector<tui::Span>& spans);
// True for the characters the buffer would drop: C0 controls, DEL and C1.
bool is_control(char32_t c);
// Decoded characters of UTF-8 text (invalid bytes read as U+FFFD).
std::u32string decode(std::string_view text);

// Saturating arithmetic for column counts.
inline std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }
inline std::size_t sat_add(std::size_t a, std::size_t b) { return a + b < a ? SIZE_MAX : a + b; }

}  // namespace text
}  // namespace qarv::ui::markdown
