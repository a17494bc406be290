// Mouse text selection over the drawn text regions. The selection itself is
// not built yet; its state records only what the event loop asks about.
#pragma once

#include <optional>

#include "ui/bottom_bar.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::selection {

struct SelectionState {
    bool dragging = false;        // a selection drag is in progress
    bool auto_scrolling = false;  // ... and the pointer is above or below the transcript
    std::optional<ui::bottom_bar::BarSelection> bottom_bar;
};

bool is_auto_scrolling(const app::App& app);
// One auto-scroll step of a drag beyond the transcript's edge.
void auto_scroll(app::App& app);

}  // namespace qarv::selection
