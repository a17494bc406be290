/*
 * Applies an edited text to the queue model first and lets the server follow. save_edit must
 * replace before it leaves the selection, because replace_selected finds its item through the
 * selected id.
 */
#include "message_queue/edit.hpp"

#include "composer/completion_manager.hpp"
#include "event_loop/app.hpp"
#include "message_queue/notice.hpp"
#include "message_queue/replacement.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/selection.hpp"
#include "transcript/local.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"
#include "server/process.hpp"

namespace qarv::message_queue::edit {

void save_edit(app::App& app, server::process::Client& client, const std::string& text) {
    replace_selected(app, client, text);
    app.queue->editing = false;
    notice::clear(app);
    selection::exit(app);
    app.completion = {};
    completion_manager::refresh(app);
}

void replace_selected(app::App& app, server::process::Client& client, const std::string& text) {
    auto at = app.queue->selected_position();
    if (!at) {
        requests::enqueue_prompt_with_images(app, client, text, {});
        return;
    }
    QueueItem& item = app.queue->items[*at];
    // Remembers an earlier send before `sent` is cleared; consume_group later uses it to decide
    // which prompts stay in the transcript.
    item.ever_sent = item.ever_sent || item.sent;
    item.text = text;
    item.sent = false;
    const std::string group = item.group;
    app.queue->revise_group(group);
    // Without a server id the enqueue is still unanswered; apply_enqueued then finds the unsent
    // member and starts the replacement.
    if (item.queue_item_id) {
        replacement::replace_group(app, client, group);
    } else if (!item.ever_sent) {
        transcript::local::set_prompt(app.view->transcript, item.id, text, {});
    }
}

}  // namespace qarv::message_queue::edit
