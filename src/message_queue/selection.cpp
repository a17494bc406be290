#include "message_queue/selection.hpp"

#include <string>

#include "event_loop/app.hpp"
#include "message_queue/requests.hpp"

namespace qarv::message_queue::selection {

bool enter(app::App&) { return false; }

void exit(app::App&) {}

void confirm_consumed_edit(app::App& app) { app.queue.consumed_edit = ConsumedEdit::Warned; }

void finish_consumed_edit(app::App& app, server::process::Client& client, std::string_view line) {
    app.queue.editing = false;
    app.queue.consumed_edit = ConsumedEdit::None;
    app.overlays.notice = {};
    exit(app);
    app.completion = {};
    requests::enqueue_prompt(app, client, std::string(line));
}

}  // namespace qarv::message_queue::selection
