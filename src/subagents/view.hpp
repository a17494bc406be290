// The view of one child's transcript in place of the main conversation: the
// transcript the screen reads, the scroll memory of each view, the status
// bar's context figure, and keeping the viewed child's history current.
//
//   is_viewing(app)                  a child is viewed and has a transcript
//   viewed_transcript(app)           that child's ChildTranscript, else none
//   active_transcript(app)           the viewed child's transcript, else the main one
//   remember_scroll(app), restore_scroll(app, id), scroll_to_bottom(app)
//   refresh_context_progress(app)    the status bar's context tokens for the shown view
//   refuse_child_input(app, id)      the read-only notice
//   remember_parent_instruction_from_entry(app, entry)   a spawn call's task, per child
//   schedule_refresh(app)            fetch the viewed child's history 50 ms from now
//   start_refresh(app, client)       the deadline passed: starts the fetch task
//   apply_event(app, event)          a fetch result (the loop released its count)
//   reset_views(app)                 the session behind the screen changed
//
// Requests are coalesced behind one 50 ms deadline and at most one fetch
// runs; a request made meanwhile is kept in `refresh_pending` and served
// 50 ms after the running fetch is applied.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "server/json.hpp"
#include "subagents/child.hpp"
#include "transcript/transcript.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::subagents::view {

inline constexpr std::chrono::milliseconds kRefreshDelay{50};

bool is_viewing(const app::App& app);
const child::ChildTranscript* viewed_transcript(const app::App& app);
child::ChildTranscript* viewed_transcript(app::App& app);
const transcript::Transcript& active_transcript(const app::App& app);
transcript::Transcript& active_transcript(app::App& app);

void apply_event(app::App& app, child::Event event);
void remember_parent_instruction_from_entry(app::App& app, const server::json::Json& entry);
void remember_scroll(app::App& app);
void restore_scroll(app::App& app, const std::optional<std::string>& child_id);
void refresh_context_progress(app::App& app);
void scroll_to_bottom(app::App& app);
void refuse_child_input(app::App& app, const std::string& child_id);

std::optional<std::chrono::steady_clock::time_point> refresh_deadline(const app::App& app);
void schedule_refresh(app::App& app);
void start_refresh(app::App& app, server::process::Client& client);
void reset_views(app::App& app);

}  // namespace qarv::subagents::view
