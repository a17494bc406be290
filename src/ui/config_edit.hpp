// The setting editor's panel over the settings screen: header, choice list or
// text box, the inspector, the layer selector and the help row. Drawing also
// records what the editor's handlers read next: the drawn choices, the scroll
// offset, the text area's width and the pointer regions.
//
//   ui::config_edit::draw(app.config_screen, regions, buf, area);   // nothing without an editor
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"

namespace qarv::ui::config_edit {

void draw(qarv::config::ConfigScreen& screen, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::config_edit
