// One frame of the update dialog, drawn from its state: a rounded box centred
// on the screen, 70 x 11 at most while choosing (title, versions, the two
// choices, the key hint) and 70 x 13 while the upgrade runs (the mascot and
// "Updating zorvane-qarv…" in place of the choices).
//
//   terminal.draw([&](tui::Frame& f) { view::draw(f, state, mascot); });
#pragma once

#include <cstdint>

#include "tui/diff_terminal.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "ui/banner.hpp"
#include "update_prompt/state.hpp"

namespace qarv::update_prompt::view {

using ui::banner::petit_mewlo::PetitMewlo;

// "A new Qarv release is available", primary colour, bold.
tui::Line title();
// "2.26.0 → 2.27.0".
tui::Line version_line(const UpdatePromptState& state);
// "› Update now    ␠␠Continue with current version", the selected one bold.
tui::Line options(const UpdatePromptState& state);
// The box for a frame area, centred.
tui::Rect box(tui::Rect area, bool updating);

void draw(tui::Frame& frame, const UpdatePromptState& state, const PetitMewlo& mascot);

}  // namespace qarv::update_prompt::view
