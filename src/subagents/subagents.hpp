// Child sessions (subagents): their transcripts, the list of them under the
// composer, and the view of one child's transcript in place of the main one.
//
//   child::Event                  a child-history request's result
//   viewed_child(app)             the child shown in place of the main transcript
//   display::is_active(status)    the child still runs (running or blocked)
//   view::is_viewing(app)         a child transcript is shown
//   view::apply_event(app, ev)    applies a result (the loop released its count)
//   view::refresh_deadline(app)   when the viewed child's history is read again
//   view::start_refresh(app, c)   the deadline passed
//
// The child-history requests are not built yet: results are dropped and no
// refresh is started.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "transcript/transcript.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::subagents {

using Instant = std::chrono::steady_clock::time_point;

namespace child {
struct Event {
    rt::InFlight::Guard guard;
};
}  // namespace child

// The state of a child session as the app-server reports it.
enum class SessionStatus { Running, Blocked, Failed, Archived, Idle, Unknown };

struct ChildSession {
    SessionStatus status = SessionStatus::Unknown;
    transcript::Transcript transcript;
    utils::transcript_cache::TranscriptCache cache;
};

struct Subagents {
    std::map<std::string, ChildSession> children;  // by child session id
    std::optional<std::string> viewed;             // the child whose transcript is shown
    bool list_focused = false;                     // the subagent list holds the keyboard focus
    std::optional<Instant> refresh_at;
    std::optional<rt::Sender<child::Event>> child_events;
};

// The child whose transcript is shown in place of the main one, if any.
const ChildSession* viewed_child(const app::App& app);

namespace display {
// Running and blocked children count as active.
bool is_active(SessionStatus status);
}  // namespace display

namespace view {
bool is_viewing(const app::App& app);
void apply_event(app::App& app, child::Event event);
std::optional<Instant> refresh_deadline(const app::App& app);
void start_refresh(app::App& app, server::process::Client& client);
}  // namespace view

}  // namespace qarv::subagents
