// The rewind dialog's screen: the transcript and the loading row on top, a
// bordered panel with the target message, the options of the current stage
// and the key help, then the todo row and the bottom bar.
//
//   ui::rewind::draw(app.rewind, around, regions, buf, area);
//   auto lines = ui::rewind::rows(app.rewind);   // what the panel writes, one per row
//
// Within a row each piece starts where the previous one ended, counted in
// display columns. A panel under 3 rows shows nothing of its own.
#pragma once

#include <string>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "rewind/rewind.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::rewind {

using State = qarv::rewind::Rewind;

struct Piece {
    std::string text;
    tui::Style style;
};
using PanelRow = std::vector<Piece>;

// The header ("Rewind to: " and the message, at most 80 characters, one row
// per line), an empty row, the options, an empty row and the key help.
std::vector<PanelRow> rows(const State& state);
// The key help of the current stage.
PanelRow help(const State& state);

void draw(const State& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::rewind
