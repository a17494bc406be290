/*
 * Turns the table cells of one entry into hits that carry a cell's whole text but only some of its
 * spans. A cell is placed by adding its own row to the entry's document row; `collect` passes over
 * cells outside the visible rows unless the selection is on them, then has `visible_spans` thin
 * out the spans of those that stay. Columns in a hit are screen columns, while rows are document
 * rows, which scrolling does not change.
 */
#include "ui/transcript/table_cells.hpp"

#include <algorithm>
#include <memory>

#include "ui/markdown/text.hpp"
#include "utils/scroll.hpp"

namespace qarv::ui::transcript::table_cells {

namespace {

using utils::scroll::Row;
using utils::scroll::row_add;
using utils::scroll::sat_add;

// Document rows are kept as i32 by the selection.
std::int32_t doc_row(Row r) { return static_cast<std::int32_t>(std::min<Row>(r, INT32_MAX)); }

bool is_selected(const markdown::TableCell& cell, const Context& ctx) {
    const auto* sel = ctx.selection;
    return sel && sel->key.entry_id == ctx.entry_id && sel->key.table == cell.table && sel->key.row == cell.row &&
           sel->key.column == cell.col;
}

}  // namespace

std::vector<ui::selection::table::TableCellSpan> visible_spans(const markdown::TableCell& cell, const Context& ctx,
                                                           bool selected) {
    std::vector<ui::selection::table::TableCellSpan> out;
    const auto& spans = cell.spans;
    const std::size_t head = selected && ctx.selection ? ctx.selection->head : 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto& s = spans[i];
        const Row d = row_add(ctx.entry_row, s.line);
        const bool inside = d >= ctx.visible_start && d < ctx.visible_end;
        // The range is half open: with spans [0, 10) and [10, 20), a head at 10 keeps only the
        // second.
        const bool holds_head = selected && head >= s.start && head < s.end;
        // With visible rows [10, 20) and spans on rows 8, 9 and 10, row 8 is dropped because its
        // successor is still above, and row 9 is kept as the nearest one. This relies on the spans
        // being in row order.
        const bool next_below = i + 1 == spans.size() || row_add(ctx.entry_row, spans[i + 1].line) >= ctx.visible_start;
        const bool last_above = d < ctx.visible_start && next_below;
        const bool prev_above = i == 0 || row_add(ctx.entry_row, spans[i - 1].line) < ctx.visible_end;
        const bool first_below = d >= ctx.visible_end && prev_above;
        if (!(inside || holds_head || last_above || first_below)) continue;
        out.push_back({s.start, s.end, doc_row(d), sat_add(ctx.x, s.x_start),
                       sat_add(sat_add(ctx.x, s.x_end), 1)});
    }
    return out;
}

std::vector<ui::selection::table::TableCellHit> collect(const std::vector<markdown::TableCell>& cells,
                                                    const Context& ctx) {
    std::vector<ui::selection::table::TableCellHit> out;
    for (const auto& cell : cells) {
        const Row top = row_add(ctx.entry_row, cell.y);
        const Row bottom = row_add(top, cell.height);
        const bool selected = is_selected(cell, ctx);
        // Both ends are exclusive: a cell on rows [5, 10) does not overlap a view that starts at
        // row 10.
        if (!selected && !(top < ctx.visible_end && bottom > ctx.visible_start)) continue;
        ui::selection::table::TableCellHit hit;
        hit.key = {ctx.entry_id, cell.table, cell.row, cell.col};
        // A cell without text gets an empty string, so the pointer in a hit is not null.
        hit.text = std::make_shared<const std::u32string>(cell.text ? markdown::text::decode(*cell.text)
                                                                    : std::u32string());
        hit.area = {sat_add(ctx.x, cell.x), doc_row(top), cell.width, cell.height};
        hit.spans = visible_spans(cell, ctx, selected);
        out.push_back(std::move(hit));
    }
    return out;
}

}  // namespace qarv::ui::transcript::table_cells
