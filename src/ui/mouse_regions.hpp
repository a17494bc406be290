// The hit-test records of the last drawn frame. Drawers register what they
// drew; input handling takes the last registered region containing the pointer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tui/layout.hpp"
#include "ui/scrollbar/state.hpp"

namespace qarv::ui {

enum class MouseTarget {
    Inert,
    Transcript,
    CompletionPopup,
    TodoRow,
    Composer,
    SubagentList,
    BottomBar,
    LoadingRow,
    TodoSidebar,
    Toast,
    Scrollbar,
};

struct ScrollbarRegion {
    std::uint8_t id = 0;
    scrollbar::state::State state;
};

struct MouseRegion {
    tui::Rect rect;
    MouseTarget target = MouseTarget::Inert;
    std::uint64_t toast_id = 0;  // for MouseTarget::Toast
    std::optional<ScrollbarRegion> scrollbar;
};

class MouseRegions {
public:
    void clear() { regions_.clear(); }
    void push(tui::Rect rect, MouseTarget target, std::uint64_t toast_id = 0) {
        regions_.push_back({rect, target, toast_id, std::nullopt});
    }
    // One region per scrollbar id and frame: an existing one takes the new
    // geometry (and stops dragging), otherwise one is appended.
    void register_scrollbar(std::uint8_t id, const scrollbar::state::Geometry& g);
    // The last registered region containing the point.
    const MouseRegion* hit(tui::Position p) const;
    const std::vector<MouseRegion>& regions() const { return regions_; }

private:
    std::vector<MouseRegion> regions_;
};

}  // namespace qarv::ui
