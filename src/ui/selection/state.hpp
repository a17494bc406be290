// The mouse selection's state, and the gestures that change nothing but it: a
// press that starts a selection on one of the region slots, a drag that moves
// its head, the release, and what ends a drag or drops a slot's selection.
// The composer's own selection lives in the composer: a press that takes a
// slot, and a scroll of the transcript, drop it through the anchor they are
// given. What a composer drag does to the composer is its caller's.
//
//   state::State& s = *app.selection;
//   state::press(s, composer.selection_anchor, col, row, region::kDocument, 0, /*padding=*/true);
//   state::drag(s, col, row);
//   std::uint8_t outcome = state::release(s);   // 0 kept, 1 plain click, 2 nothing
//   state::clear_region(s, region::kToast, id);  state::cancel_drag(s);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/layout.hpp"
#include "ui/selection/gesture.hpp"
#include "ui/selection/region.hpp"
#include "ui/selection/table.hpp"

namespace qarv::ui::selection::state {

// What a held button drags: a region slot, the composer or the bottom bar.
enum class Surface : std::uint8_t { Document = 0, Toast = 1, Status = 2, QuestionInput = 3, Composer, BottomBar };

struct Selection {
    std::uint8_t slot = region::kDocument;
    std::uint64_t owner = 0;  // the toast's id for the toast slot
    std::string text;         // the last extracted text
    std::optional<table::TableCellSelection> table;
    Point anchor;
    Point head;
    std::uint8_t mode = 0;  // 0 character, 1 word, 2 line
    bool complete = false;  // released, text not yet extracted
    region::ScrollTarget scroll = region::ScrollTarget::None;
    std::int8_t step = 0;  // rows per drag tick, negative upward

    bool empty() const { return anchor == head && mode == 0 && !table; }
};

struct Press {
    bool active = false;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    bool moved = false;
    std::uint8_t mode = 0;
};

enum class Granularity { Characters, Words, Lines };

// A mouse selection in the bottom bar, in screen columns.
struct BarSelection {
    std::uint16_t anchor = 0;
    std::uint16_t cursor = 0;
    Granularity granularity = Granularity::Characters;
    std::string text;
    bool copy_pending = false;
};

struct State {
    std::array<region::Region, region::kSlots> regions;  // rewritten by the drawers every frame
    std::vector<table::TableCellHit> table_cells;        // the transcript's, rewritten with it
    std::optional<Selection> selection;
    std::optional<Surface> drag;
    std::uint64_t drag_owner = 0;
    std::optional<BarSelection> bottom_bar;
    std::optional<std::size_t> composer_anchor;  // the text offset a composer drag extends from
    gesture::ClickChain chain;
    Press press;
    bool existed_at_press = false;  // a selection (main or bottom bar) was there at the last press
};

bool is_slot(Surface s);
// The screen row of document row 0 for a point of `r` under `scroll`.
std::int32_t line_base(const region::Region& r, region::ScrollTarget scroll);
// The rows per tick a drag at screen `row` scrolls `sel`: the region's scrolling
// body, or `viewport` when it has none, is the rectangle whose edges count.
std::int8_t drag_step(const State& s, const Selection& sel, std::int64_t row, tui::Rect viewport);

// Records a press at the cell and counts it into the click chain.
void start_press(State& s, std::uint16_t column, std::uint16_t row);
// Starts a press on `slot`: with `padding`, a press in the slot's area off its
// selectable cells counts too. Taking the slot drops the composer's selection
// (`composer_selection`, its anchor). Returns the selection's scroll target.
region::ScrollTarget press(State& s, std::optional<std::size_t>& composer_selection, std::uint16_t column,
                           std::uint16_t row, std::uint8_t slot, std::uint64_t owner, bool padding);
// Moves the head of a slot's selection to the cell; `viewport` as for
// `drag_step`. Any drag marks the press as moved.
void drag(State& s, std::uint16_t column, std::uint16_t row, tui::Rect viewport = {});
bool is_auto_scrolling(const State& s);
// Ends the drag: 0 a selection is kept, 1 a plain click, 2 nothing.
std::uint8_t release(State& s);
void cancel_drag(State& s);
// Drops the selection and the drag on `slot` (on the toast `owner` for toasts).
void clear_region(State& s, std::uint8_t slot, std::uint64_t owner);
// The transcript is about to scroll under the wheel.
void scrolled(State& s, std::optional<std::size_t>& composer_selection);

}  // namespace qarv::ui::selection::state
