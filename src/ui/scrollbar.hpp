// The one-column vertical scrollbar with eighth-cell thumb ends.
#pragma once

#include <cstdint>

#include "tui/buffer.hpp"
#include "ui/mouse/regions.hpp"

namespace qarv::ui::scrollbar {

// Paints the scrollbar in the track's first column and, when the content is
// longer than the viewport, stores the bar into `target`'s region (one is
// added for the bar alone when the target has none yet).
void draw_large(ui::mouse::Regions& regions, tui::Buffer& buf, ui::mouse::MouseTarget target, tui::Rect track,
                std::uint64_t total, std::uint64_t viewport, std::uint64_t offset);
inline void draw(ui::mouse::Regions& regions, tui::Buffer& buf, ui::mouse::MouseTarget target, tui::Rect track,
                 std::uint16_t total, std::uint16_t viewport, std::uint16_t offset) {
    draw_large(regions, buf, target, track, total, viewport, offset);
}
// Paints without registering.
void paint(tui::Buffer& buf, tui::Rect track, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset);

}  // namespace qarv::ui::scrollbar
