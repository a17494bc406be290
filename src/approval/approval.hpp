// Approval requests of the agent ("callback/call" of an approval kind). They
// wait in a backlog and are shown one at a time, after a short pause in the
// user's typing. The dialog is not built yet: waiting requests are dropped
// when they would be shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::approval {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kBacklogLimit = 64;
// How long after the last keystroke a waiting request may take the screen.
inline constexpr std::chrono::milliseconds kTypingGrace{500};

struct Event {
    rt::InFlight::Guard guard;
};

struct State {
    std::deque<server::json::Json> waiting;  // the "callback/call" params, oldest first
    bool showing = false;                    // a dialog is on screen
    std::optional<Instant> last_keystroke;
    std::optional<rt::Sender<Event>> sender;

    // Room for one more waiting approval: at most 63 wait.
    bool has_capacity() const { return waiting.size() < kBacklogLimit; }
};

// No dialog shows, the backlog is not empty and the session is neither starting nor halted.
bool can_wake(const app::App& app);
// Queues an approval callback (the "callback/call" params). False, with the log
// "approval backlog full; deferring callback delivery", when the backlog is full.
bool on_callback_call(app::App& app, const server::json::Json& params);
// Answers an approval callback that cannot be queued with a denial, so that the
// app-server is never left waiting for it.
void deny(server::process::Client& client, const server::json::Json& params);
// The last keystroke plus the typing grace; none without a keystroke.
std::optional<Instant> typing_pause_deadline(const app::App& app);
void show_pending(app::App& app);
// The loop has released the in-flight count before calling this.
void apply_event(app::App& app, Event event);

}  // namespace qarv::approval
