/*
 * Converts between rows from the bottom and the first visible row, and adjusts positions when the
 * document grows, an entry is toggled or a frame eases. The functions keep no state; callers pass
 * positions in. Where a difference can be negative it is taken in signed 64-bit, so unsigned rows
 * cannot wrap.
 */
#include "utils/scroll.hpp"

#include <algorithm>
#include <cmath>

namespace qarv::utils::scroll {

Row scroll_view(Row& offset, Row document, std::uint16_t height) {
    if (document <= height) {
        offset = 0;
        return 0;
    }
    const Row max = document - height;
    offset = std::min(offset, max);
    // With 100 rows, a height of 20 and an offset of 30, max is 80 and row 50 comes first.
    return max - offset;
}

void absorb_growth(Row& offset, Row& target, Row last_document, Row document) {
    if (target == 0) return;
    const std::int64_t delta = std::clamp<std::int64_t>(std::int64_t{document} - last_document, -32768, 32767);
    target = row_shift(target, delta);
    offset = row_shift(offset, delta);
}

Row offset_at(std::int64_t top, Row document, std::uint16_t height) {
    const std::int64_t max = document > height ? std::int64_t{document} - height : 0;
    return static_cast<Row>(max - std::clamp<std::int64_t>(top, 0, max));
}

std::int64_t anchored_row(const ScrollAnchor& anchor, std::int64_t marker, std::uint16_t height_now) {
    if (std::int64_t{anchor.offset} + marker < 0 && height_now != anchor.height)
        return std::int64_t{anchor.row} - marker;
    return anchor.offset;
}

std::int64_t reveal(std::int64_t top, std::int64_t entry_top, std::int64_t run_bottom, Row document,
                    std::uint16_t height) {
    const std::int64_t max = document > height ? std::int64_t{document} - height : 0;
    const std::int64_t v = std::clamp<std::int64_t>(top, 0, max);
    // With v 10, height 20 and entry_top 25, a run_bottom of 40 moves down 10; one of 60 would
    // need 30 but stops at 15, where the entry reaches the top.
    const std::int64_t down = std::max<std::int64_t>(0, std::min(entry_top - v, run_bottom - (v + height)));
    return v + down;
}

void ease_scroll(Row& offset, Row target) {
    if (offset == target) return;
    const std::int64_t distance = target > offset ? std::int64_t{target} - offset : std::int64_t{offset} - target;
    // A distance of 10 moves 3. At 1 the product rounds to 0, and the lower bound still lets the
    // offset arrive.
    const std::int64_t step = std::clamp<std::int64_t>(std::llround(0.3 * static_cast<double>(distance)), 1, distance);
    offset = static_cast<Row>(target > offset ? offset + step : offset - step);
}

std::optional<ScrollAnchor> bulk_toggle_anchor(Row target, const std::vector<VisibleEntry>& visible) {
    if (target == 0 || visible.empty()) return std::nullopt;
    const VisibleEntry& first = visible.front();
    return ScrollAnchor{std::nullopt, first.index, first.top, first.height, 0, false};
}

}  // namespace qarv::utils::scroll
