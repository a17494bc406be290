// Mouse text selection over the drawn text, for the whole screen: a press
// starts a stream selection in one of the selectable surfaces, the composer or
// the bottom bar, dragging extends it and scrolls near a scrolling edge,
// double and triple clicks take words and lines, and the first frame after
// the release extracts the text and copies it when automatic copying is on.
// The state and the gestures that need nothing else are ui::selection::state's.
//
//   selection::press_with_padding(app, col, row, ui::selection::region::kDocument, 0, false, true);
//   selection::drag(app, col, row);   selection::auto_scroll(app);   // the 50 ms tick
//   std::uint8_t outcome = selection::release(app);   // 0 kept, 1 plain click, 2 nothing
//   selection::overlay_region(app, buf, ui::selection::region::kDocument);          // while drawing
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "ui/selection/region.hpp"
#include "ui/selection/state.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::selection {

// Starts a press on `slot` (state::press), or on the composer when
// `composer` is set and the cell is in its text; returns the selection's
// scroll target.
ui::selection::region::ScrollTarget press_with_padding(app::App& app, std::uint16_t column, std::uint16_t row, std::uint8_t slot,
                                        std::uint64_t owner, bool padding, bool composer);
void press_toast(app::App& app, std::uint16_t column, std::uint16_t row);
namespace bottom_bar {
void press(app::App& app, std::uint16_t column, std::uint16_t row);
}
// state::drag against the transcript's viewport; a composer drag extends the
// composer's selection.
void drag(app::App& app, std::uint16_t column, std::uint16_t row);
// One drag tick beyond a scrolling edge; true when the view moved.
bool auto_scroll(app::App& app);
// state::release; the end of a composer drag copies its selection when
// automatic copying is on.
std::uint8_t release(app::App& app);

// The spans of the selection on `slot` over `buf`, holes cut out.
std::vector<ui::selection::Span> spans(const app::App& app, const tui::Buffer& buf, std::uint8_t slot, bool for_copy);
// The text of a document selection beyond the visible rows, when there is a
// source for it (a table cell); nothing otherwise.
std::optional<std::string> extract_document(const app::App& app);

// Paints the highlight of the selection on `slot` and, on the first frame
// after its release, extracts its text and copies it.
void overlay_region(app::App& app, tui::Buffer& buf, std::uint8_t slot);

}  // namespace qarv::selection
