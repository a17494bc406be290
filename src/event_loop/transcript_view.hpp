// The transcript region of a frame drawn from the application state: the main
// conversation or the viewed subagent's, with the banner and the view's scroll
// state and hit lists.
//
//   app::draw_transcript(app, buf, area);   // main screen and modal screens
#pragma once

#include "tui/buffer.hpp"
#include "tui/layout.hpp"

namespace qarv::app {

struct App;

void draw_transcript(App& app, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::app
