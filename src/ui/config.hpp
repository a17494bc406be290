// The settings screen: a centred panel with the filter row, the settings list
// in sections, its scrollbar and the help row, and the setting editor over it.
//
//   ui::config::draw(app.config_screen, regions, buf, area);   // laid out by config_layout
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/config.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/config_options.hpp"

namespace qarv::ui::config {

// Whether the area is large enough for the screen.
bool fits(tui::Rect area);

// Draws the screen; records `area`, reconciles `scroll` and lays the editor on top.
void draw(qarv::config::ConfigScreen& screen, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);
// Keeps the selected setting in view unless the list was scrolled by hand;
// limits the offset to the rows.
std::size_t reconcile_scroll(const std::vector<config_options::Opt>& rows, std::size_t scroll, bool pinned,
                             std::size_t visible);

}  // namespace qarv::ui::config
