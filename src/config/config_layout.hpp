// Where the settings screen's panel and its settings list go in an area: the
// drawer lays the screen out with it, and the pointer lookup reads rows back
// through the same rectangles.
//
//   auto g = config_layout::geometry(screen.area);   // g.panel, g.list
#pragma once

#include "tui/layout.hpp"

namespace qarv::config_layout {

// The panel and list rectangles of an area.
struct Geometry {
    tui::Rect panel;
    tui::Rect list;
};
Geometry geometry(tui::Rect area);

}  // namespace qarv::config_layout
