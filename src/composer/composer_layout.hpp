// The composer's text as visual rows for a width, and the mapping between byte
// offsets and (row, column). Drawing, cursor movement, paging, mouse hits and
// the composer's height all go through one layout, so they always agree.
//
//   ComposerLayout layout(text, "> ", cursor, box_width);   // word wrap
//   auto [row, col] = visual_position(layout.ranges(), text, offset);
//   std::size_t o = layout.offset_at(row, col);
//   std::optional<std::size_t> up = layout.vertical_offset(false);
//   ComposerLayout::hard_wrapped(text, cursor, width);       // grapheme wrap
//
// Text is split at "\n" first; each hard line wraps on its own. A row is a byte
// range of the text and the column (from the start of its hard line) its first
// grapheme stands at, so tab stops stay aligned across soft wraps. Line breaks
// and the white space swallowed at a soft wrap belong to no row. The layout
// borrows the text: it must outlive the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::composer_layout {

struct RowRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t column = 0;
    bool operator==(const RowRange&) const = default;
};

struct Position {
    std::size_t row = 0;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

// One row of a layout.
struct Row {
    std::string_view text;
    std::size_t index = 0;
    std::size_t start = 0;
    std::size_t column = 0;
    bool ends_line = true;  // false at a soft wrap

    std::size_t end() const { return start + text.size(); }
    // The shown text (tabs as spaces) of the units whose in-row offset lies in [from, to).
    std::string shown(std::size_t from, std::size_t to) const;
};

// Cells of text per row: the box width less the prompt and the one column
// kept free for a cursor after a full row; at least 1.
std::uint16_t content_width(std::uint16_t box_width, std::string_view prompt);

// Word wrap and grapheme wrap of one hard line.
std::vector<RowRange> wrapped_ranges(std::string_view line, std::uint16_t width);
std::vector<RowRange> hard_wrapped_ranges(std::string_view line, std::uint16_t width);

// The row holding `offset` (the last starting at or before it) and its column
// in that row.
Position visual_position(std::span<const RowRange> rows, std::string_view text, std::size_t offset);
// The offset at a column of a row: the unit under the column, else the row's
// end (the start of its last unit at a soft wrap).
std::size_t offset_in_row(const Row& row, std::size_t column);

class ComposerLayout {
public:
    // Word-wrapped at content_width(width, prompt).
    ComposerLayout(std::string_view text, std::string_view prompt, std::size_t cursor, std::uint16_t width);
    // Grapheme-wrapped at `width`, one column narrower when the cursor would
    // otherwise stand past a full row.
    static ComposerLayout hard_wrapped(std::string_view text, std::size_t cursor, std::uint16_t width);

    const std::vector<RowRange>& ranges() const { return rows_; }
    std::size_t row_count() const { return rows_.size(); }
    Row row_at(std::size_t index) const;
    std::vector<Row> rows() const;

    std::size_t offset_at(std::size_t row, std::size_t column) const;
    // The same column one row down or up; nothing past the first or last row.
    std::optional<std::size_t> vertical_offset(bool down) const;
    // One page (box height less its two rules, at least 1) down or up.
    std::size_t page_cursor(std::uint16_t height, bool down) const;
    std::size_t caret_row() const;
    // The cursor's offset inside the row, when it is on that row.
    std::optional<std::size_t> caret_in(const Row& row) const;
    // The first shown row that keeps the cursor row among `height` rows.
    std::size_t scroll(std::uint16_t height) const;

private:
    ComposerLayout(std::vector<RowRange> rows, std::string_view text, std::size_t cursor)
        : rows_(std::move(rows)), text_(text), cursor_(cursor) {}

    std::vector<RowRange> rows_;
    std::string_view text_;
    std::size_t cursor_ = 0;
};

}  // namespace qarv::composer_layout
