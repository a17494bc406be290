// The client side of the turn queue: results of queue requests (enqueue,
// remove, reorder) delivered to the event loop.
#pragma once

#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue {

namespace events {
struct QueueEvent {
    rt::InFlight::Guard guard;
};
}  // namespace events

struct QueueController {
    std::optional<rt::Sender<events::QueueEvent>> sender;

    // No prompt can be queued yet, so the queue is always empty.
    bool is_empty() const { return true; }
};

namespace events {
// The loop has released the in-flight count before calling this. A session id
// in the result asks the caller to offer the feedback bar for that session.
std::optional<std::string> apply_event(app::App& app, server::process::Client& client, QueueEvent event);
}  // namespace events

}  // namespace qarv::message_queue
