/*
 * Keeps the mouse areas of a frame in the order they were drawn and finds the one that owns a
 * cell. Lookups run from the end of the list, so a later region hides an earlier one. The pointers
 * they return lead into the vector and may dangle once a region is added or the list is cleared.
 */
#include "ui/mouse/regions.hpp"

#include <algorithm>

namespace qarv::ui::mouse {

bool area_contains(const tui::Rect& area, std::uint16_t column, std::uint16_t row) {
    // Added in `unsigned`, as 16 bits would wrap: x 65530 with width 10 gives 65540, cut to 65535,
    // and not 4.
    const unsigned right = std::min(65535u, unsigned{area.x} + area.width);
    const unsigned bottom = std::min(65535u, unsigned{area.y} + area.height);
    return column >= area.x && column < right && row >= area.y && row < bottom;
}

void Regions::register_region(tui::Rect area, MouseTarget target) {
    if (area.width == 0 || area.height == 0) return;
    list_.push_back({std::nullopt, area, target});
}

void Regions::store_scrollbar(MouseTarget target, tui::Rect bar, std::uint64_t total, std::uint64_t viewport,
                              std::uint64_t position) {
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
        if (it->target != target) continue;
        // `emplace` starts from a fresh state, so nothing of an earlier bar in this region is
        // carried over.
        it->scrollbar.emplace().update_large(bar, total, viewport, position);
        return;
    }
    if (bar.width == 0 || bar.height == 0) return;
    ui::scrollbar::state::State s;
    s.update_large(bar, total, viewport, position);
    list_.push_back({s, bar, target});
}

const MouseRegion* Regions::topmost(std::uint16_t column, std::uint16_t row) const {
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
        if (area_contains(it->rect, column, row)) return &*it;
    }
    return nullptr;
}

std::optional<MouseTarget> Regions::target_at(std::uint16_t column, std::uint16_t row) const {
    const auto* r = topmost(column, row);
    if (!r) return std::nullopt;
    return r->target;
}

bool Regions::scrollbar_at(std::uint16_t column, std::uint16_t row) const {
    const auto* r = topmost(column, row);
    // The state can exist without a geometry, hence the test before the track is read.
    return r && r->scrollbar && r->scrollbar->geometry() && area_contains(r->scrollbar->geometry()->track, column, row);
}

const MouseRegion* Regions::last_of(MouseTarget target) const {
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
        if (it->target == target) return &*it;
    }
    return nullptr;
}

}  // namespace qarv::ui::mouse
