#include "message_queue/edit.hpp"

#include "event_loop/app.hpp"
#include "message_queue/selection.hpp"

namespace qarv::message_queue::edit {

void save_edit(app::App& app, std::string_view) {
    app.queue.editing = false;
    app.overlays.notice = {};
    selection::exit(app);
    app.completion = {};
}

}  // namespace qarv::message_queue::edit
