// Mouse routing state kept between events: the pressed target and the
// scrollbar track being paged while the button is held.
#pragma once

#include <optional>

#include "ui/mouse_regions.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::mouse {

struct MouseState {
    std::optional<ui::MouseTarget> pressed;
    bool track_paging = false;  // a press on a scrollbar track repeats while held
};

bool is_track_paging(const app::App& app);
// One repeat of the held track press.
void repeat_track_page(app::App& app);

}  // namespace qarv::mouse
