// The client side of the turn queue: the queue model, the results of queue
// requests (enqueue, replace, steer) and how the event loop applies them.
//
//   events::apply_event(app, client, ev)   one result; a session id asks for the feedback check
//   events::consume_group(app, client, group, sent_ids)   the group's server item became a turn
//   events::retire_group(app, group)       its sent members leave, their prompts are promoted
//   message_queue::drop_item(app, index)   removes one item, keeps the selection valid
//   message_queue::turn_started(app, client, queue_item_id)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "message_queue/model.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue {

// Removes the item at `index` (inside the list) and keeps the queue selection
// valid; an edited item that leaves marks the edit consumed.
QueueItem drop_item(app::App& app, std::size_t index);

// A turn started from the queue: consumes or retires the group carrying the id;
// true when a local item carried it. An id no item carries is remembered.
bool turn_started(app::App& app, server::process::Client& client, const std::string& queue_item_id);

namespace events {

// The loop has released the in-flight count before calling this. A session id
// in the result asks the caller to offer the feedback bar for that session.
std::optional<std::string> apply_event(app::App& app, server::process::Client& client, QueueEvent event);
void consume_group(app::App& app, server::process::Client& client, const std::string& group,
                   std::vector<std::string> sent_ids);
void retire_group(app::App& app, const std::string& group);
// "Failed to update queued message", an error toast of 5 s.
void show_replacement_error(app::App& app);

}  // namespace events

}  // namespace qarv::message_queue
