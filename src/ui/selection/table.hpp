// Selecting inside one drawn markdown table cell: the transcript view lists
// the cells on screen with the rows their text wraps onto; a press on a cell
// starts a selection of that cell's characters only.
//
//   auto sel = table::selection_at(hits, origin, column, screen_row);
//   auto [lo, hi] = sel->range(mode);
//   auto spans = table::screen_spans(hits, origin, *sel, mode, area);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/selection/region.hpp"
#include "tui/layout.hpp"

namespace qarv::ui::selection::table {

// Compared for equality only; the numbers are the transcript view's.
struct TableCellKey {
    std::string entry_id;
    std::uint64_t table = 0;
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    bool operator==(const TableCellKey&) const = default;
};

// Characters [start, end) of the cell text on one document row.
struct TableCellSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::int32_t row = 0;  // document row
    std::uint16_t first_column = 0;
    std::uint16_t end_column = 0;  // the column after the last
};

struct CellArea {
    std::uint16_t x = 0;  // screen column
    std::int32_t y = 0;   // document row
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct TableCellHit {
    TableCellKey key;
    std::shared_ptr<const std::u32string> text;  // the cell's plain text, as characters
    CellArea area;
    std::vector<TableCellSpan> spans;  // top to bottom
};

struct CharRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const CharRange&) const = default;
};

struct TableCellSelection {
    TableCellKey key;
    std::shared_ptr<const std::u32string> text;
    std::size_t anchor = 0;  // character offsets into the text
    std::size_t head = 0;

    // 0 character, 1 word, 2 line (the whole text).
    CharRange range(std::uint8_t mode) const;
    std::string selected_text(std::uint8_t mode) const;
};

// The cell under (column, screen row), with anchor = head at the character there.
std::optional<TableCellSelection> selection_at(const std::vector<TableCellHit>& hits, std::int32_t origin,
                                               std::uint16_t column, std::uint16_t screen_row);
// The selected characters as screen spans inside `area`.
std::vector<Span> screen_spans(const std::vector<TableCellHit>& hits, std::int32_t origin,
                               const TableCellSelection& sel, std::uint8_t mode, tui::Rect area);
// The screen row of the span holding the head.
std::optional<std::int64_t> head_screen_row(const std::vector<TableCellHit>& hits, std::int32_t origin,
                                            const TableCellSelection& sel);
// Moves the head to the character at (column, document row) of the selection's
// own cell; the screen row of the span now holding it.
std::optional<std::int64_t> drag_to_document_point(const std::vector<TableCellHit>& hits, std::int32_t origin,
                                                   TableCellSelection& sel, std::uint16_t column,
                                                   std::int32_t row);

}  // namespace qarv::ui::selection::table
