// The teleport: hands the session over to a remote workspace of the
// repository's Qarv Code project. One operation runs at a time, held in
// `App::teleport_operation`; it shows one status entry in the transcript,
// follows the app-server's "qarvCode/teleport/event" progress, asks the user
// whether to push when the app-server needs it, and ends with the remote
// session's URL, a failure or a cancellation.
//
//   teleport::submit(app, client, "fix the bug");   // "&fix the bug": the picker resolves the project
//   teleport::begin(app, client, picker_id, "p1", prompt);   // from the picker: the operation starts
//   teleport::on_event(app, client, params);         // progress, the push question, the end
//   teleport::apply_reply(app, client, std::move(reply));    // the requests' outcomes
//   teleport::interrupt(app, client);                // Esc or Ctrl+C while busy: one cancel
//   teleport::reset(app);                            // the session changed: ended, no cancel sent
//
// Events, replies and answers that do not belong to the running operation
// (another id, or none running) change nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "server/json.hpp"
#include "server/proto_questions.hpp"
#include "teleport/request.hpp"
#include "teleport/state.hpp"  // also declares app::App and server::process::Client

namespace qarv::teleport {


// --- Entry points -----------------------------------------------------------------

// A teleport line: shows the prompt ("/teleport" when empty) and opens the
// project picker for it. While a picker request is in flight nothing is shown
// and a toast says to wait.
void submit(app::App& app, server::process::Client& client, std::string prompt);
// "/teleport": opens the project picker for a teleport without a prompt.
void command(app::App& app, server::process::Client& client);
// The picker resolved `project_id`: the operation starts. Nothing without a session.
void begin(app::App& app, server::process::Client& client, std::string picker_id, std::string project_id,
           std::optional<std::string> prompt);
void on_event(app::App& app, server::process::Client& client, const server::json::Json& params);
void apply_reply(app::App& app, server::process::Client& client, request::Reply reply);
// The push question's answer (a cancelled dialog included).
void answer_push(app::App& app, server::process::Client& client, server::proto_questions::UserQuestionResult result);
// Asks the running operation to stop, once until its cancel is answered.
void interrupt(app::App& app, server::process::Client& client);
// An operation runs and is not waiting for the push answer.
bool busy(const app::App& app);
// When the running operation began; none without one.
std::optional<std::chrono::steady_clock::time_point> loading_since(const app::App& app);
// The session changed: the operation ends, its entry goes, an error says why.
void reset(app::App& app);

// --- Steps ------------------------------------------------------------------------

// The local question: push the branch ("Push and continue") or not ("Cancel").
server::proto_questions::UserQuestionRequest push_question(std::uint64_t unpushed_count, bool branch_not_pushed);
// Shows the push question, or declines at once while an app-server question waits or shows.
void ask_push_approval(app::App& app, server::process::Client& client, std::uint64_t unpushed_count,
                       bool branch_not_pushed);
// Ends the operation: its entry goes, then the failure shows (or a stale saved
// project is recovered).
void fail(app::App& app, server::process::Client& client, request::Failure failure);
// Ends the operation: its entry shows the URL, or "Teleport cancelled" without one.
void settle(app::App& app, std::optional<std::string> url);
// Takes the operation out of `app` and drops its push question unanswered.
std::optional<Operation> end(app::App& app);
void add_error(app::App& app, const std::string& text);
// A recovery for `session_id` may open the picker again.
bool can_reopen_picker(const app::App& app, const std::string& session_id);

}  // namespace qarv::teleport
