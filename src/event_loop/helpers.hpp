// Frame drawing helpers of the event loop.
#pragma once

#include <functional>

#include "tui/terminal.hpp"

namespace qarv::event_loop::helpers {

// Draws one frame inside a synchronized update: "\x1b[?2026h" before it,
// "\x1b[?2026l" and a flush after it, so the terminal shows the frame at once.
// When drawing fails the update is still ended (best effort) and the error
// passed on.
void draw_synchronized(tui::Terminal& terminal, const std::function<void(tui::Frame&)>& render);

}  // namespace qarv::event_loop::helpers
