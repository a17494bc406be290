// The transcript's scroll model: positions are rows from the bottom of the
// document (0 follows the newest row), shared by the transcript drawing, the
// frame loop's easing and the mouse and key handlers.
//
//   top = scroll_view(offset, D, H);            // first visible document row
//   absorb_growth(offset, target, last_D, D);   // stay put while scrolled up
//   offset = offset_at(t, D, H);                // first row t as rows from the bottom
//   ease_scroll(offset, target);                // one frame toward the target
//   anchor = bulk_toggle_anchor(target, visible);
//
// Document rows are `Row`s (u32, so a session of any length stays reachable);
// every count saturates at 0 and at its type's maximum, signed deltas at i32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qarv::utils::scroll {

// A document row or a count of document rows.
using Row = std::uint32_t;
inline constexpr Row kMaxRow = UINT32_MAX;

// Pins an entry's screen position across the relayout after a toggle.
struct ScrollAnchor {
    std::optional<std::string> id;  // the toggled entry or group; none for toggle-all
    std::size_t index = 0;          // the entry under the pointer (or the first visible)
    std::int32_t offset = 0;        // its top relative to the viewport top then
    std::uint16_t height = 0;       // its height then
    std::uint16_t row = 0;          // the clicked row relative to the viewport top
    bool follow = false;            // reveal what the toggle opened
    bool operator==(const ScrollAnchor&) const = default;
};

// One entry with rows on screen in the last frame.
struct VisibleEntry {
    std::size_t index = 0;
    std::int32_t top = 0;  // relative to the viewport's top row
    std::uint16_t height = 0;
    bool operator==(const VisibleEntry&) const = default;
};

// Saturating arithmetic on row counts.
constexpr std::uint16_t sat_add(std::uint16_t a, std::uint16_t b) {
    const unsigned s = unsigned{a} + b;
    return s > 65535u ? std::uint16_t{65535} : static_cast<std::uint16_t>(s);
}
constexpr std::uint16_t sat_sub(std::uint16_t a, std::uint16_t b) {
    return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}
// a + delta, held within 0 .. 65535.
constexpr std::uint16_t sat_shift(std::uint16_t a, std::int64_t delta) {
    const std::int64_t s = std::int64_t{a} + delta;
    return s < 0 ? std::uint16_t{0} : s > 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(s);
}
// The same on document rows.
constexpr Row row_add(Row a, Row b) { return a > kMaxRow - b ? kMaxRow : a + b; }
constexpr Row row_sub(Row a, Row b) { return a > b ? a - b : Row{0}; }
constexpr Row row_shift(Row a, std::int64_t delta) {
    const std::int64_t s = std::int64_t{a} + delta;
    return s < 0 ? Row{0} : s > std::int64_t{kMaxRow} ? kMaxRow : static_cast<Row>(s);
}
constexpr Row clamp_row(std::int64_t v) {
    return v < 0 ? Row{0} : v > std::int64_t{kMaxRow} ? kMaxRow : static_cast<Row>(v);
}
// A signed value held within the i32 range.
constexpr std::int32_t clamp_i32(std::int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
}
// A signed value held within 0 .. 65535.
constexpr std::uint16_t clamp_u16(std::int64_t v) {
    return v < 0 ? std::uint16_t{0} : v > 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

// With D > H: `offset` held to D - H and the first visible row returned; else
// `offset` = 0 and 0.
Row scroll_view(Row& offset, Row document, std::uint16_t height);

// While the user is scrolled up (target not 0) both positions move by the
// growth D - last_D (by at most 32767 rows either way), so the same rows stay
// in view.
void absorb_growth(Row& offset, Row& target, Row last_document, Row document);

// The first visible row `top`, held to 0 .. max(D - H, 0), as rows from the bottom.
Row offset_at(std::int64_t top, Row document, std::uint16_t height);

// The row the anchored content keeps relative to the viewport top: its recorded
// offset, unless the content began above the viewport (offset + marker < 0) and
// the entry's height changed, when it lands on the clicked row instead.
std::int64_t anchored_row(const ScrollAnchor& anchor, std::int64_t marker, std::uint16_t height_now);

// The first visible row after revealing a block [entry_top, run_bottom) from the
// settled first row `top` (held to 0 .. D - H): far enough down to show the run's
// bottom, never so far that the entry's first row leaves the top.
std::int64_t reveal(std::int64_t top, std::int64_t entry_top, std::int64_t run_bottom, Row document,
                    std::uint16_t height);

// One frame of easing: 0.3 of the distance, rounded half away from zero, at
// least 1 and at most the distance.
void ease_scroll(Row& offset, Row target);

// The anchor of a toggle of every tool entry: the first visible entry, row 0,
// no id, no follow, while scrolled up; none at the bottom or with nothing visible.
std::optional<ScrollAnchor> bulk_toggle_anchor(Row target, const std::vector<VisibleEntry>& visible);

}  // namespace qarv::utils::scroll
