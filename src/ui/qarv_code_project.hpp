// The project picker's screen: the transcript and the loading row on top, the
// bottom bar at the bottom, and a bordered panel between them with the
// project list and its search field, or the create form.
//
//   ui::qarv_code_project::draw(app.project_picker, blink_on, around, regions, document, buf, area);
//
// The frame writes back the list's scroll offset, the list and field areas the
// mouse tests, the picker's mouse regions and the panel's document selection
// region. A panel under 8 columns or 10 rows draws nothing of its own.
#pragma once

#include "ui/mouse/regions.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "ui/selection/region.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::qarv_code_project {

using State = qarv::qarv_code_project::State;

// The panel's height: 10 rows for the form, else 10 plus the rows (at most
// half the area's height).
std::uint16_t panel_height(const State& state, std::uint16_t area_height);

void draw(State& state, bool blink_on, const Surroundings& around, ui::mouse::Regions& regions,
          ui::selection::region::Region& document, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::qarv_code_project
