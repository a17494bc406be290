// The table cells of a drawn assistant answer as hits for table selection: a
// drag inside a table selects the text of one cell, also across rows that have
// scrolled out of view.
//
//   auto hits = table_cells::collect(prepared.cells, ctx);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/selection/table.hpp"
#include "ui/markdown.hpp"
#include "utils/scroll.hpp"

namespace qarv::ui::transcript::table_cells {

struct Context {
    std::uint16_t x = 0;              // screen column of the content
    utils::scroll::Row entry_row = 0;      // the entry's document row
    utils::scroll::Row visible_start = 0;  // first visible document row
    utils::scroll::Row visible_end = 0;    // the row after the last visible one
    const ui::selection::table::TableCellSelection* selection = nullptr;
    std::string entry_id;
};

// The hits of the cells that overlap the visible rows, and of the selected cell
// wherever it is.
std::vector<ui::selection::table::TableCellHit> collect(const std::vector<markdown::TableCell>& cells,
                                                    const Context& ctx);

// The spans worth keeping: those on visible rows, the one holding the selection's
// moving end, and the nearest one above and below the visible rows.
std::vector<ui::selection::table::TableCellSpan> visible_spans(const markdown::TableCell& cell, const Context& ctx,
                                                           bool selected);

}  // namespace qarv::ui::transcript::table_cells
