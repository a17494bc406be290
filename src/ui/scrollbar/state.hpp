// Scrollbar geometry and the drag state of one scrollbar.
//
// Positions along the track are in eighths of a cell from its top. All
// arithmetic is done in double precision and checked for NaN and infinities
// before it is turned back into integers.
#pragma once

#include <cstdint>
#include <optional>

#include "tui/layout.hpp"

namespace qarv::ui::scrollbar::state {

// Where the thumb sits on a track of `height` rows: [start8, end8) in eighths.
struct ThumbRows {
    std::uint16_t start8 = 0;
    std::uint16_t end8 = 0;
};
ThumbRows thumb_rows(std::uint16_t height, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset);

enum class TrackSide { Above, Below };

struct Geometry {
    tui::Rect track;
    std::uint64_t total = 0;
    std::uint64_t viewport = 0;
    std::uint64_t offset = 0;

    ThumbRows thumb() const { return thumb_rows(track.height, total, viewport, offset); }
    // The point is inside the track on one of the thumb's rows.
    bool hits_thumb(std::uint16_t column, std::uint16_t row) const;
    // The row relative to the track's top, within 0 .. height - 1.
    std::uint16_t track_row(std::uint16_t row) const;
    std::uint64_t max_scroll() const { return total > viewport ? total - viewport : 0; }
    bool operator==(const Geometry&) const = default;
};

class State {
public:
    void update_large(tui::Rect track, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset);
    void update(tui::Rect track, std::uint16_t total, std::uint16_t viewport, std::uint16_t offset) {
        update_large(track, total, viewport, offset);
    }
    void clear();
    bool contains(std::uint16_t column, std::uint16_t row) const;
    std::uint64_t max_scroll_large() const;
    std::uint16_t max_scroll() const;
    // Above or below the thumb when the point is on the track but not on it.
    std::optional<TrackSide> track_side(std::uint16_t column, std::uint16_t row) const;
    // Starts a drag when the point is on the thumb.
    bool begin_drag(std::uint16_t column, std::uint16_t row);
    // The offset for the pointer now on `row` (the grab offset without a drag).
    std::uint64_t drag_to(std::uint16_t row) const;
    std::uint64_t page(bool down, std::uint64_t rows) const;

    const std::optional<Geometry>& geometry() const { return geometry_; }
    bool dragging() const { return dragging_; }
    void end_drag() { dragging_ = false; }

private:
    std::optional<Geometry> geometry_;
    bool dragging_ = false;
    std::uint64_t grab_offset_ = 0;
    std::uint16_t grab_row_ = 0;
};

}  // namespace qarv::ui::scrollbar::state
