// The thinking-level picker's box, drawn as the model picker's list box
// without a viewport: one row per level from the box's third row, the rows
// that do not fit above the help line left out. It registers no mouse regions.
//
//   ui::thinking_picker::draw(app.thinking_picker, around, buf, area);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/thinking_picker.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::thinking_picker {

// One row per level plus five.
std::uint16_t box_height(const qarv::thinking_picker::ThinkingPicker& state);
// The first character in upper case ("ß" becomes "SS"), the rest unchanged.
std::string capitalize(std::string_view level);

void draw(const qarv::thinking_picker::ThinkingPicker& state, const Surroundings& around, tui::Buffer& buf,
          tui::Rect area);

}  // namespace qarv::ui::thinking_picker
