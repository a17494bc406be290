/*
 * Keeps the screen areas of a frame, with one entry for each scrollbar id, and finds the last
 * added one under a point.
 */
#include "ui/mouse_regions.hpp"

namespace qarv::ui {

void MouseRegions::register_scrollbar(std::uint8_t id, const scrollbar::state::Geometry& g) {
    for (auto& r : regions_) {
        if (r.scrollbar && r.scrollbar->id == id) {
            // The entry is updated in place, so regions added after it still lie on top.
            r.rect = g.track;
            r.scrollbar->state.update_large(g.track, g.total, g.viewport, g.offset);
            r.scrollbar->state.end_drag();
            return;
        }
    }
    ScrollbarRegion sb{id, {}};
    sb.state.update_large(g.track, g.total, g.viewport, g.offset);
    regions_.push_back({g.track, MouseTarget::Scrollbar, 0, sb});
}

const MouseRegion* MouseRegions::hit(tui::Position p) const {
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        if (it->rect.contains(p)) return &*it;
    }
    return nullptr;
}

}  // namespace qarv::ui
