// The log-level picker's panel over the bottom of the main screen: the title,
// the effective level the drafts give and where it comes from, the five
// levels with their session and config badges, and the key help.
//
//   ui::log_level_picker::draw(app.log_level_picker, around, regions, buf, area);
//
// The panel is drawn only when it gets its 12 rows; the rows around it always are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/log_level_picker.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::log_level_picker {

using qarv::log_level_picker::LogLevelPicker;

inline constexpr std::uint16_t kPanelRows = 12;

// "Effective: {level}  ({source})" for the chain the drafts give.
std::string subtitle(const LogLevelPicker& state);
// A badge's style: green when its draft holds the row's level, else the
// row's text dimmed; the row's background and boldness either way.
tui::Style badge_style(bool held, const tui::Style& row);
void draw_row(const LogLevelPicker& state, std::size_t level, tui::Buffer& buf, tui::Rect panel);
// The key help from (x, y), at most `width` columns.
void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width);
void draw_box(const LogLevelPicker& state, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel);

void draw(const LogLevelPicker& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area);

}  // namespace qarv::ui::log_level_picker
