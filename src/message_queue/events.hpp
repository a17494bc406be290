// The client side of the turn queue: results of queue requests (enqueue,
// remove, reorder) delivered to the event loop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/images.hpp"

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

// A prompt queued on this side, before a session existed to take it.
struct LocalPrompt {
    std::string text;
    std::vector<server::images::ImageAttachment> images;
};

// Where an edited queued prompt stands once its item has left the queue.
enum class ConsumedEdit { None, NotWarned, Warned };

struct QueueController {
    std::optional<rt::Sender<events::QueueEvent>> sender;
    bool paused = false;
    bool editing = false;  // a queued prompt is open in the composer
    ConsumedEdit consumed_edit = ConsumedEdit::None;
    std::optional<std::string> steering;         // queue item id of a steer in flight
    std::optional<std::string> deferred_prompt;  // held while a queue mutation is in flight
    std::vector<LocalPrompt> unsent;  // oldest first
    // Interrupt the turn that starts next (asked for while it was being queued).
    std::optional<std::chrono::steady_clock::time_point> interrupt_on_start;

    // Drops every queued prompt, the selection and the edit state.
    void clear() {
        unsent.clear();
        editing = false;
        consumed_edit = ConsumedEdit::None;
        deferred_prompt.reset();
    }
    // Prompts the queue still holds count as queued.
    bool is_empty() const { return unsent.empty(); }
};

// A queued item started as a turn; true when it was one of ours. The client's
// queue items are not built yet: never.
bool turn_started(app::App& app, server::process::Client& client, const std::string& queue_item_id);

namespace events {
// The loop has released the in-flight count before calling this. A session id
// in the result asks the caller to offer the feedback bar for that session.
std::optional<std::string> apply_event(app::App& app, server::process::Client& client, QueueEvent event);
}  // namespace events

}  // namespace qarv::message_queue
