// The theme picker's box, drawn as the model picker's list box, and the
// colour of the marker that picks out the current entry of a picker list.
//
//   ui::theme_picker::draw(app.theme_picker, around, regions, buf, area);
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/theme_picker.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::theme_picker {

// The terminal's green on the ansi themes, else #98E024 on dark themes and
// #448C27 on light ones.
tui::Color marker_green();

// min(22, area height / 2) + 5.
std::uint16_t box_height(std::uint16_t area_height);
// "↑↓/jk Preview  Enter Select  Esc Cancel".
void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width);

void draw(qarv::theme_picker::ThemePicker& state, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::theme_picker
