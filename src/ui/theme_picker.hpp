// Colours the theme picker shares with other screens.
//
//   tui::Color c = ui::theme_picker::marker_green();   // a working-state mark
#pragma once

#include "tui/style.hpp"

namespace qarv::ui::theme_picker {

// The green of status marks that show a working state: the named green on the
// "ansi-" themes, else RGB (152, 224, 36) on dark and (68, 140, 39) on light
// themes. Read from the active theme on every call.
tui::Color marker_green();

}  // namespace qarv::ui::theme_picker
