// Editing a queued prompt in the composer.
#pragma once

#include <string_view>

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::edit {

// Saves the composer line as the selected queued prompt's text and ends the
// edit. The queue keeps no items yet: only the edit ends.
void save_edit(app::App& app, std::string_view line);

}  // namespace qarv::message_queue::edit
