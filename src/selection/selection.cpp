#include "selection/selection.hpp"

#include "event_loop/app.hpp"

namespace qarv::selection {

bool is_auto_scrolling(const app::App& app) { return app.selection.auto_scrolling; }

void auto_scroll(app::App&) {}

}  // namespace qarv::selection
