/*
 * Carries a text selection from press through drag to release, on surfaces that may scroll beneath
 * the pointer. A press picks the surface and sets both ends, a drag moves the head and sets the
 * auto-scroll step, and a release either completes the selection or drops it. Ends are stored
 * relative to a base row taken from the surface's region, so the regions must be current when a
 * press or drag arrives. The composer and the bottom bar share the drag field but keep their ends
 * elsewhere.
 */
#include "ui/selection/state.hpp"

#include <utility>

#include "ui/mouse/regions.hpp"

namespace qarv::ui::selection::state {

namespace {

using region::ScrollTarget;

// The step for a drag at `row` against a scrolling viewport.
std::int8_t step_for(const tui::Rect& vp, std::int64_t row) {
    // The step grows towards the edges and stays at 3 beyond them. For screen rows 5 to 14, row 5
    // gives -3, row 7 gives -1, row 8 gives 0, row 12 gives 1 and row 14 gives 3. The top is
    // tested first, so it wins when the viewport is too short to keep the two bands apart.
    if (vp.height == 0) return 0;
    const std::int64_t top = vp.y;
    const std::int64_t bottom = std::int64_t{vp.y} + vp.height - 1;
    if (row < top) return -3;
    if (row > bottom) return 3;
    if (row - top < 3) return static_cast<std::int8_t>(-3 + (row - top));
    if (bottom - row < 3) return static_cast<std::int8_t>(3 - (bottom - row));
    return 0;
}

}  // namespace

// Surfaces that pass have an entry in the regions and may be used as an index; the composer does
// not.
bool is_slot(Surface s) { return static_cast<std::uint8_t>(s) < region::kSlots; }

// A screen row minus this base is the stored row. With origin -20, screen row 5 is document row
// 25.
std::int32_t line_base(const region::Region& r, ScrollTarget scroll) {
    return scroll != ScrollTarget::None ? r.origin : std::int32_t{r.area.y};
}

std::int8_t drag_step(const State& s, const Selection& sel, std::int64_t row, tui::Rect viewport) {
    const auto& r = s.regions[sel.slot];
    // A surface without a scrolling body of its own uses the caller's viewport.
    return step_for(r.content.is_empty() ? viewport : r.content, row);
}

void start_press(State& s, std::uint16_t column, std::uint16_t row) {
    // Runs before the press is checked against a region, so presses that select nothing also count
    // towards double and triple clicks.
    s.press = Press{true, column, row, false, s.chain.press(gesture::Clock::now(), column, row)};
}

ScrollTarget press(State& s, std::optional<std::size_t>& composer_selection, std::uint16_t column,
                   std::uint16_t row, std::uint8_t slot, std::uint64_t owner, bool padding) {
    s.bottom_bar.reset();
    start_press(s, column, row);
    const region::Region& r = s.regions[slot];
    if (!r.selectable(column, row)) {
        bool counts = false;
        // With padding, a press on a hole still starts a selection, but one on a scrollbar cell
        // does not. The region's own test does not say which of the two refused the cell, so the
        // bar is worked out again here.
        if (padding && ui::mouse::area_contains(r.area, column, row)) {
            const bool bar_column = r.scrollbar && column == r.area.x + r.area.width - 1;
            const bool bar_cell = bar_column && (r.scroll != ScrollTarget::TrustBody ||
                                                 (row >= r.content.y && row - r.content.y < r.content.height));
            counts = !bar_cell;
        }
        if (!counts) {
            // A refused press drops the old selection but leaves the composer's selection alone.
            s.drag.reset();
            s.selection.reset();
            return ScrollTarget::None;
        }
    }
    composer_selection.reset();
    s.drag = static_cast<Surface>(slot);
    s.drag_owner = owner;
    ScrollTarget scroll = r.scroll;
    // A press outside the scrolling body is anchored to the fixed area, so its rows do not follow
    // the scrolling.
    if (scroll == ScrollTarget::None || !ui::mouse::area_contains(r.content, column, row)) scroll = ScrollTarget::None;
    const std::int32_t base = line_base(r, scroll);
    Selection sel;
    sel.slot = slot;
    sel.owner = owner;
    sel.scroll = scroll;
    sel.mode = s.press.mode;
    sel.anchor = sel.head = Point{column, std::int32_t{row} - base};
    if (slot == region::kDocument) sel.table = table::selection_at(s.table_cells, r.origin, column, row);
    s.selection = std::move(sel);
    return scroll;
}

void drag(State& s, std::uint16_t column, std::uint16_t row, tui::Rect viewport) {
    // Stays set once the pointer has left the cell, even if it comes back.
    if (s.press.active && (column != s.press.column || row != s.press.row)) s.press.moved = true;
    if (!s.drag || !is_slot(*s.drag) || !s.selection) return;
    Selection& sel = *s.selection;
    const region::Region& r = s.regions[sel.slot];
    const std::int32_t base = line_base(r, sel.scroll);
    // Worked out from the current origin on each call, so after scrolling the head follows the
    // text under the pointer while the anchor stays on its own line.
    const std::int32_t doc = std::int32_t{row} - base;
    if (sel.table) {
        // A pointer above the first document row leaves the table's end where it was.
        if (row >= base) table::drag_to_document_point(s.table_cells, r.origin, *sel.table, column, doc);
    }
    sel.head = Point{column, doc};
    sel.step = sel.scroll == ScrollTarget::None ? 0 : drag_step(s, sel, row, viewport);
}

bool is_auto_scrolling(const State& s) { return s.drag && is_slot(*s.drag) && s.selection && s.selection->step != 0; }

// Returns 0 when a selection was finished, 1 for a plain click on a surface with a region, and 2
// when there is nothing to act on. A plain drag that returns to its starting cell gives 2, not 1.
std::uint8_t release(State& s) {
    if (s.selection) s.selection->step = 0;
    // The drag and the press are taken out before the branches, so every return leaves both
    // cleared.
    const std::optional<Surface> target = std::exchange(s.drag, std::nullopt);
    const Press press = std::exchange(s.press, Press{});
    // After a word or line drag the next press starts over as a single click.
    if (press.moved && press.mode != 0) s.chain.reset();
    if (!target) {
        s.selection.reset();
        return 2;
    }
    if (is_slot(*target)) {
        // A word or line press selects something even when both ends share a cell; a plain press
        // needs two different ends.
        if (s.selection && (s.selection->anchor != s.selection->head || s.selection->mode != 0)) {
            s.selection->complete = true;
            return 0;
        }
        s.selection.reset();
        return press.moved ? 2 : 1;
    }
    if (*target == Surface::Composer) {
        // The composer keeps its selection between its anchor and the cursor.
        s.composer_anchor.reset();
        return 0;
    }
    if (!s.bottom_bar) return 2;
    // A plain press without a range is dropped before a copy is requested.
    if (press.mode == 0 && s.bottom_bar->anchor == s.bottom_bar->cursor) {
        s.bottom_bar.reset();
        return 2;
    }
    s.bottom_bar->copy_pending = true;
    return 0;
}

// Stops the drag and its auto-scrolling but keeps the selection itself.
void cancel_drag(State& s) {
    s.drag.reset();
    s.press = Press{};
    s.bottom_bar.reset();
    if (s.selection) s.selection->step = 0;
}

void clear_region(State& s, std::uint8_t slot, std::uint64_t owner) {
    // Toasts share one slot, so the owner tells whether the selection belongs to the toast being
    // cleared. For the other slots the slot alone decides.
    const bool ours =
        s.selection && s.selection->slot == slot && (slot != region::kToast || s.selection->owner == owner);
    if (ours) s.selection.reset();
    if (s.drag && static_cast<std::uint8_t>(*s.drag) == slot && (slot != region::kToast || s.drag_owner == owner))
        cancel_drag(s);
}

void scrolled(State& s, std::optional<std::size_t>& composer_selection) {
    composer_selection.reset();
    // An empty drag compares unequal, so it needs no test of its own.
    if (s.drag == Surface::Composer) s.drag.reset();
}

}  // namespace qarv::ui::selection::state
