/*
 * Centres a panel over 96% of the area, at most 92 columns wide, and places the list inside it.
 */
#include "config/config_layout.hpp"

#include <algorithm>
#include <cstdint>

namespace qarv::config_layout {

namespace {

// Stops at 0, so a panel smaller than its margins gives an empty list and not a wrapped, huge
// size.
std::uint16_t sat_sub(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(a > b ? a - b : 0); }

}  // namespace

Geometry geometry(tui::Rect area) {
    const auto pw = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{area.width} * 96 / 100, 92));
    const auto ph = static_cast<std::uint16_t>(std::uint32_t{area.height} * 96 / 100);
    const auto px = static_cast<std::uint16_t>(area.x + (area.width - pw) / 2);
    const auto py = static_cast<std::uint16_t>(area.y + (area.height - ph) / 2);
    const tui::Rect panel(px, py, pw, ph);
    // With a panel 92 wide at x 54, the list starts at 54 + 3 + 5 = 62.
    const auto lx = static_cast<std::uint16_t>(px + 3 + sat_sub(pw, 82) / 2);
    const auto lw = static_cast<std::uint16_t>(std::min<std::uint16_t>(sat_sub(pw, 6), 76));
    return {panel, tui::Rect(lx, static_cast<std::uint16_t>(py + 4), lw, sat_sub(ph, 7))};
}

}  // namespace qarv::config_layout
