// The transcript region of a frame drawn from the application state: the main
// conversation or the viewed subagent's, with the banner and the view's scroll
// state and hit lists.
//
//   app::draw_transcript(app, buf, area);   // main screen and modal screens
//   auto slice = app::transcript_selection_slice(app);   // the selected rows, off screen
#pragma once

#include <optional>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "ui/transcript/document.hpp"

namespace qarv::app {

struct App;

void draw_transcript(App& app, tui::Buffer& buf, tui::Rect area);

// The document rows of the transcript's stream selection drawn again off
// screen, as the last frame laid them out; none without such a selection or
// when the transcript changed since that frame.
std::optional<ui::transcript::document::SelectionSlice> transcript_selection_slice(const App& app);

}  // namespace qarv::app
