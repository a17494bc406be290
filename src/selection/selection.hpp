// Mouse text selection over the drawn text: a press starts a stream selection
// in one of the selectable surfaces (or the bottom bar's own), dragging
// extends it and scrolls near a scrolling edge, double and triple clicks take
// words and lines, and the first frame after the release extracts the text
// and copies it when automatic copying is on.
//
//   selection::press_with_padding(app, col, row, ui::selection::region::kDocument, 0, false, true);
//   selection::drag(app, col, row);   selection::auto_scroll(app);   // the 50 ms tick
//   std::uint8_t outcome = selection::release(app);   // 0 kept, 1 plain click, 2 nothing
//   selection::overlay_region(app, buf, ui::selection::region::kDocument);          // while drawing
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "selection/flow.hpp"
#include "selection/gesture.hpp"
#include "ui/selection/region.hpp"
#include "ui/selection/table.hpp"
#include "tui/buffer.hpp"
#include "ui/bottom_bar.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::selection {

// What a held button drags: a region slot, the composer or the bottom bar.
enum class Surface : std::uint8_t { Document = 0, Toast = 1, Status = 2, QuestionInput = 3, Composer, BottomBar };

struct Selection {
    std::uint8_t slot = ui::selection::region::kDocument;
    std::uint64_t owner = 0;  // the toast's id for the toast slot
    std::string text;         // the last extracted text
    std::optional<ui::selection::table::TableCellSelection> table;
    Point anchor;
    Point head;
    std::uint8_t mode = 0;  // 0 character, 1 word, 2 line
    bool complete = false;  // released, text not yet extracted
    ui::selection::region::ScrollTarget scroll = ui::selection::region::ScrollTarget::None;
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

struct SelectionState {
    std::array<ui::selection::region::Region, ui::selection::region::kSlots> regions;  // rewritten by the drawers every frame
    std::optional<Selection> selection;
    std::optional<Surface> drag;
    std::uint64_t drag_owner = 0;
    std::optional<ui::bottom_bar::BarSelection> bottom_bar;
    std::optional<std::size_t> composer_anchor;  // the text offset a composer drag extends from
    gesture::ClickChain chain;
    Press press;
    bool existed_at_press = false;  // a selection (main or bottom bar) was there at the last press
};

// Starts a press on `slot`; returns the selection's scroll target.
ui::selection::region::ScrollTarget press_with_padding(app::App& app, std::uint16_t column, std::uint16_t row, std::uint8_t slot,
                                        std::uint64_t owner, bool padding, bool composer);
void press_toast(app::App& app, std::uint16_t column, std::uint16_t row);
namespace bottom_bar {
void press(app::App& app, std::uint16_t column, std::uint16_t row);
}
void drag(app::App& app, std::uint16_t column, std::uint16_t row);
// One drag tick beyond a scrolling edge; true when the view moved.
bool auto_scroll(app::App& app);
bool is_auto_scrolling(const app::App& app);
std::uint8_t release(app::App& app);
void cancel_drag(app::App& app);
void clear_region(app::App& app, std::uint8_t slot, std::uint64_t owner);
// The transcript is about to scroll under the wheel.
void scrolled(app::App& app);

// The spans of the selection on `slot` over `buf`, holes cut out.
std::vector<ui::selection::Span> spans(const app::App& app, const tui::Buffer& buf, std::uint8_t slot, bool for_copy);
// The text of a document selection beyond the visible rows, when there is a
// source for it (a table cell); nothing otherwise.
std::optional<std::string> extract_document(const app::App& app);

// Paints the highlight of the selection on `slot` and, on the first frame
// after its release, extracts its text and copies it.
void overlay_region(app::App& app, tui::Buffer& buf, std::uint8_t slot);

}  // namespace qarv::selection
