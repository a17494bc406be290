// The one-column vertical scrollbar with eighth-cell thumb ends.
#pragma once

#include <cstdint>

#include "tui/buffer.hpp"
#include "ui/mouse_regions.hpp"

namespace qarv::ui::scrollbar {

// Paints the scrollbar in the track's first column and, when the content is
// longer than the viewport, registers it under `id`.
void draw_large(MouseRegions& regions, tui::Buffer& buf, std::uint8_t id, tui::Rect track, std::uint64_t total,
                std::uint64_t viewport, std::uint64_t offset);
inline void draw(MouseRegions& regions, tui::Buffer& buf, std::uint8_t id, tui::Rect track, std::uint16_t total,
                 std::uint16_t viewport, std::uint16_t offset) {
    draw_large(regions, buf, id, track, total, viewport, offset);
}
// Paints without registering.
void paint(tui::Buffer& buf, tui::Rect track, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset);

}  // namespace qarv::ui::scrollbar
