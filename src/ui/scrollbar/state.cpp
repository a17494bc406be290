/*
 * Computes where a scrollbar's thumb sits and turns pointer rows back into scroll offsets. The
 * state keeps the last geometry it was given, and hit tests, paging and drags are all answered
 * from it, so it has to be updated before they mean anything. A drag also remembers the offset and
 * row where it began, and each new position is derived from those two.
 */
#include "ui/scrollbar/state.hpp"

#include <algorithm>
#include <cmath>

namespace qarv::ui::scrollbar::state {

namespace {

// NaN counts as 0; the rest is clamped into [lo, hi] before the conversion.
double clamp_finite(double v, double lo, double hi) {
    // Tested first because clamping lets NaN through, and converting NaN to an integer is
    // undefined.
    if (std::isnan(v)) return lo;
    return std::clamp(v, lo, hi);
}

}  // namespace

// The thumb's share of the track equals the viewport's share of the content. With height 10, total
// 100, viewport 20 and offset 40 the thumb is 2 rows long and starts at 40 * 8 / 80 = 4 rows,
// giving eighths 32 to 48.
ThumbRows thumb_rows(std::uint16_t height, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset) {
    double h = height;
    // Without content the thumb covers the whole track.
    double thumb = total == 0 ? h : static_cast<double>(viewport) * h / static_cast<double>(total);
    // At least one full row, so very long content still leaves a thumb to see and grab.
    if (std::isnan(thumb) || thumb < 1.0) thumb = 1.0;
    if (std::isinf(thumb)) thumb = 65535.0;
    double denom = static_cast<double>(total) - static_cast<double>(viewport);
    double start = 0.0;
    // At the largest offset the start is h - thumb, which puts the thumb's end on the track's end.
    // Content that fits skips the division and starts at 0.
    if (denom > 0.0) start = static_cast<double>(offset) * (h - thumb) / denom * 8.0;
    auto start8 = static_cast<std::uint16_t>(clamp_finite(start, 0.0, 65535.0));
    auto len8 = static_cast<std::uint16_t>(clamp_finite(std::ceil(thumb * 8.0), 0.0, 65535.0));
    // Summed in a wider type, since two 16-bit values can exceed 65535.
    auto end8 = static_cast<std::uint16_t>(std::min<unsigned>(65535u, unsigned{start8} + len8));
    return {start8, end8};
}

bool Geometry::hits_thumb(std::uint16_t column, std::uint16_t row) const {
    if (!track.contains({column, row})) return false;
    auto t = thumb();
    unsigned rel = row - track.y;
    // The end is rounded up, so a partly covered last cell counts as thumb: eighths 10 to 30 hit
    // rows 1 to 3.
    return rel >= t.start8 / 8u && rel < (t.end8 + 7u) / 8u;
}

std::uint16_t Geometry::track_row(std::uint16_t row) const {
    // The height test also keeps height - 1 from wrapping on an empty track.
    if (row <= track.y || track.height == 0) return 0;
    return static_cast<std::uint16_t>(std::min<unsigned>(row - track.y, track.height - 1u));
}

void State::update_large(tui::Rect track, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset) {
    // Leaves the drag fields alone, so a drag goes on across redraws.
    geometry_ = Geometry{track, total, viewport, offset};
}

void State::clear() {
    geometry_.reset();
    dragging_ = false;
}

bool State::contains(std::uint16_t column, std::uint16_t row) const {
    return geometry_ && geometry_->track.contains({column, row});
}

std::uint64_t State::max_scroll_large() const { return geometry_ ? geometry_->max_scroll() : 0; }

std::uint16_t State::max_scroll() const {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(max_scroll_large(), 65535));
}

std::optional<TrackSide> State::track_side(std::uint16_t column, std::uint16_t row) const {
    if (!geometry_ || !geometry_->track.contains({column, row}) || geometry_->hits_thumb(column, row)) {
        return std::nullopt;
    }
    unsigned rel = row - geometry_->track.y;
    // The thumb itself is already ruled out, so a row not above its start lies below it.
    return rel < geometry_->thumb().start8 / 8u ? TrackSide::Above : TrackSide::Below;
}

bool State::begin_drag(std::uint16_t column, std::uint16_t row) {
    if (!geometry_ || !geometry_->hits_thumb(column, row)) return false;
    dragging_ = true;
    // Measuring from the grab point keeps rounding from adding up over many pointer moves.
    grab_offset_ = geometry_->offset;
    grab_row_ = row;
    return true;
}

std::uint64_t State::drag_to(std::uint16_t row) const {
    if (!geometry_) return 0;
    const auto& g = *geometry_;
    double max = static_cast<double>(g.max_scroll());
    // One track row stands for total / viewport lines: with total 100 and viewport 20, two rows
    // down from offset 40 gives 50. A zero viewport yields NaN or an infinity, which the lines
    // below turn into the grab offset or one of the limits.
    double delta = (static_cast<double>(row) - static_cast<double>(grab_row_)) * static_cast<double>(g.total) /
                   static_cast<double>(g.viewport);
    double target = std::nearbyint(static_cast<double>(grab_offset_) + delta);  // ties to even
    if (std::isnan(target)) return std::min(grab_offset_, g.max_scroll());
    return static_cast<std::uint64_t>(std::clamp(target, 0.0, max));
}

std::uint64_t State::page(bool down, std::uint64_t rows) const {
    if (!geometry_) return 0;
    std::uint64_t off = geometry_->offset;
    // Both directions saturate instead of wrapping, and the result is then capped at the largest
    // scroll offset.
    if (down)
        off = off > UINT64_MAX - rows ? UINT64_MAX : off + rows;
    else
        off = off > rows ? off - rows : 0;
    return std::min(off, geometry_->max_scroll());
}

}  // namespace qarv::ui::scrollbar::state
