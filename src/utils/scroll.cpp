#include "utils/scroll.hpp"

#include <algorithm>
#include <cmath>

namespace qarv::utils::scroll {

std::uint16_t scroll_view(std::uint16_t& offset, std::uint16_t document, std::uint16_t height) {
    if (document <= height) {
        offset = 0;
        return 0;
    }
    const std::uint16_t max = static_cast<std::uint16_t>(document - height);
    offset = std::min(offset, max);
    return static_cast<std::uint16_t>(max - offset);
}

void absorb_growth(std::uint16_t& offset, std::uint16_t& target, std::uint16_t last_document,
                   std::uint16_t document) {
    if (target == 0) return;
    const std::int64_t delta = std::clamp<std::int64_t>(std::int64_t{document} - last_document, -32768, 32767);
    target = sat_shift(target, delta);
    offset = sat_shift(offset, delta);
}

std::uint16_t offset_at(std::int64_t top, std::uint16_t document, std::uint16_t height) {
    const std::int64_t max = document > height ? document - height : 0;
    return static_cast<std::uint16_t>(max - std::clamp<std::int64_t>(top, 0, max));
}

std::int64_t anchored_row(const ScrollAnchor& anchor, std::int64_t marker, std::uint16_t height_now) {
    if (std::int64_t{anchor.offset} + marker < 0 && height_now != anchor.height)
        return std::int64_t{anchor.row} - marker;
    return anchor.offset;
}

std::int64_t reveal(std::int64_t top, std::int64_t entry_top, std::int64_t run_bottom, std::uint16_t document,
                    std::uint16_t height) {
    const std::int64_t max = document > height ? document - height : 0;
    const std::int64_t v = std::clamp<std::int64_t>(top, 0, max);
    const std::int64_t down = std::max<std::int64_t>(0, std::min(entry_top - v, run_bottom - (v + height)));
    return v + down;
}

void ease_scroll(std::uint16_t& offset, std::uint16_t target) {
    if (offset == target) return;
    const int distance = std::abs(int{target} - int{offset});
    const int step = std::clamp(static_cast<int>(std::lround(0.3 * distance)), 1, distance);
    offset = static_cast<std::uint16_t>(target > offset ? offset + step : offset - step);
}

std::optional<ScrollAnchor> bulk_toggle_anchor(std::uint16_t target, const std::vector<VisibleEntry>& visible) {
    if (target == 0 || visible.empty()) return std::nullopt;
    const VisibleEntry& first = visible.front();
    return ScrollAnchor{std::nullopt, first.index, first.top, first.height, 0, false};
}

}  // namespace qarv::utils::scroll
