// Eased scrolling of a view: each frame moves the drawn offset part of the
// way towards where it is going.
//
//   view.scroll_offset = utils::scroll::ease_scroll(view.scroll_offset, view.scroll_target);
#pragma once

#include <cstdint>

namespace qarv::utils::scroll {

// The next drawn offset: moved towards `target` by the whole number nearest to
// 0.3 x the distance (halves away from zero, single precision), at least 1 and
// at most the distance; `current` itself when the two are equal.
std::uint16_t ease_scroll(std::uint16_t current, std::uint16_t target);

}  // namespace qarv::utils::scroll
