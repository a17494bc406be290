// The feedback bar in the loading row: asks, after some turns, how the session
// went. The bar is not built yet: it is never shown and results are dropped.
#pragma once

#include <chrono>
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

namespace qarv::feedback {

using Instant = std::chrono::steady_clock::time_point;

struct Event {
    rt::InFlight::Guard guard;
};

struct Feedback {
    std::optional<rt::Sender<Event>> sender;
    // When the thanks or snoozed message is to be hidden.
    std::optional<Instant> hide_at;
};

// Applies one result; releases the task's in-flight count.
void apply_event(app::App& app, Event event);
void hide_expired(app::App& app);
// Asks whether to show the bar for `session_id`.
void maybe_show(app::App& app, server::process::Client& client, std::string session_id);
std::optional<Instant> deadline(const app::App& app);

}  // namespace qarv::feedback
