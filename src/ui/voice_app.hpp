// The voice settings dialog: a bordered box of two switches above the bottom
// bar, the main screen's transcript and loading row kept above it. The box is
// as tall as its lines take when wrapped to the area's width less 4, plus the
// two borders; its panel is one inert mouse region.
//
//   ui::voice_app::draw(app.voice->dialog, around, regions, buf, area);
#pragma once

#include <cstdint>

#include "config/voice_app.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::voice_app {

// Title, blank, the two switch rows ("› " marks the highlighted one), blank, help.
tui::Text lines(const qarv::voice_app::Dialog& dialog);
// Rows the box takes in an area `width` columns wide, borders included.
std::uint16_t box_height(const qarv::voice_app::Dialog& dialog, std::uint16_t width);

void draw(const qarv::voice_app::Dialog& dialog, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::voice_app
