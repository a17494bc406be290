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
//   Subagents::seed_snapshot(children), replace_child_session(child)
//   view::reset_views(app), view::schedule_refresh(app)
//   view::remember_parent_instruction_from_entry(app, entry)
//   list::refresh(app)
//
// The child-history requests, the list panel and the child transcripts are not
// built yet: results are dropped, no refresh request is sent, no list row is
// built and nothing is announced.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/proto_children.hpp"
#include "transcript/transcript.hpp"
#include "tui/input.hpp"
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

    // Shown while the transcript has nothing to show. The load states are not
    // kept yet: a child session here has its history loaded.
    std::string placeholder_with() const { return "No transcript yet."; }
};

using server::proto_children::PublicChildSession;

// "session/childSessionUpdated" params: {"childSession": PublicChildSession}.
struct ChildSessionUpdatedParams {
    PublicChildSession child_session;
    static std::optional<ChildSessionUpdatedParams> decode(const server::json::Json& params);
};

namespace transcripts {
struct SubagentTranscripts {
    // True when the child just became ready (its ready message is then added
    // to its transcript, once). No child transcript exists yet: never.
    bool announce_ready_transition(const PublicChildSession& child);
};
// A read-only note in a child's transcript, shown as the user's message.
void append_local_user_message(app::App& app, const std::string& child_id, std::string_view text);
}  // namespace transcripts

struct Subagents {
    std::vector<PublicChildSession> sessions;      // the child sessions, in list order
    std::map<std::string, ChildSession> children;  // loaded transcripts, by child session id
    std::optional<std::string> viewed;             // the child whose transcript is shown
    bool list_focused = false;                     // the subagent list holds the keyboard focus
    std::optional<Instant> refresh_at;
    std::optional<rt::Sender<child::Event>> child_events;
    transcripts::SubagentTranscripts transcripts;
    std::uint16_t anchor = 0;  // the viewed child's scroll-back offset
    // The main session's context gauge, kept while a child is viewed.
    std::uint64_t parent_context_tokens = 0;
    std::uint64_t parent_context_window = 0;
    // The task each child was spawned with, by child session id.
    std::map<std::string, std::string> instructions;

    void seed_snapshot(std::vector<PublicChildSession> children_now);
    // Replaces the child of the same id in place, or appends it.
    void replace_child_session(PublicChildSession child);
};

namespace list {
// Rebuilds the list rows; the list panel is not built yet.
void refresh(app::App& app);
// Down past the composer's last row: focuses the list's first row; true when
// it took the focus. The list panel is not drawn yet: never.
bool focus_first(app::App& app);
// Leaves a child's transcript for the main conversation.
void show_main_chat(app::App& app);
// A navigation key while the list holds the focus.
void handle_list_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
}  // namespace list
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
void refresh_context_progress(app::App& app);
// Asks for the viewed child's transcript to be read again 50 ms from now.
void schedule_refresh(app::App& app);
// On a finished or running sub-agent spawn effect: remembers the task given to
// the child (the first one seen wins).
void remember_parent_instruction_from_entry(app::App& app, const server::json::Json& entry);
// Drops every child transcript and the viewed child.
void reset_views(app::App& app);
}  // namespace view

}  // namespace qarv::subagents
