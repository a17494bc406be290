#include "mouse/mouse.hpp"

#include "event_loop/app.hpp"

namespace qarv::mouse {

bool is_track_paging(const app::App& app) { return app.view.mouse.track_paging; }

void repeat_track_page(app::App&) {}

}  // namespace qarv::mouse
