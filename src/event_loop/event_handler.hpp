// Applying start-up events and app-server notifications to the application state.
//
//   bool quit = event_handler::apply_startup_event(app, client, config_tx, std::move(event));
//   if (auto held = event_handler::apply_notification(app, client, std::move(n))) ...   // deferred
//   event_handler::flush_startup_telemetry(app);   // after the ready event and after the first frame
//
// The dispatcher keeps no state of its own: everything it changes lives in the
// `App`, and every request it causes is started by the owning feature as a
// task. Params are read with JSON pointers; a missing member or one of another
// JSON type counts as absent, and counts accept only non-negative integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/env.hpp"
#include "rt/channel.hpp"
#include "server/process.hpp"
#include "server/types.hpp"
#include "startup/events.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::config_fields {
struct Loaded;
}

namespace qarv::event_handler {

using server::json::Json;
using server::process::Notification;
using Instant = std::chrono::steady_clock::time_point;

// ---- Start-up -------------------------------------------------------------

// Applies one start-up event. True only when an input replayed at the end of the
// ready event asks to quit. MissingKey is only logged: the loop hands it to an
// onboarding round before it gets here.
//
// A trust prompt opens the trust dialog; until the dialog can answer, the
// folder is declined through the trust gate and the session halts with a
// visible reason: the folder is never trusted on the user's behalf.
bool apply_startup_event(app::App& app, server::process::Client& client,
                         rt::Sender<config_fields::Loaded>& config_tx, startup::StartupEvent event);

// Turns the handshake's results into the running session (configuration,
// state, transcript, statistics, features, notes, telemetry), leaves the status
// idle and replays what was typed meanwhile. An undecodable session state halts
// the session and nothing later runs.
bool apply_ready(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& config_tx,
                 startup::Ready ready);

// The start-up telemetry properties, kept in the `App` until the first frame is
// drawn. `process_start` is the instant the process started, when recorded.
Json startup_properties(const app::App& app, const startup::Ready& ready, std::optional<Instant> process_start,
                        Instant now);
void record_startup(app::App& app, const startup::Ready& ready);

// Sends "qarv.startup" once both the process start and the first draw are
// recorded and the properties are waiting; otherwise does nothing.
void flush_startup_telemetry(app::App& app);
void flush_startup_telemetry(app::App& app, std::optional<Instant> process_start, std::optional<Instant> first_draw);

// The transcript note of how the session was attached ("Resumed session `…`",
// "No previous sessions found.", the failure); nothing for a fresh session.
void attach_notice(app::App& app, const startup::Attach& attach);

// Hands the command line's prompt to the message queue (or to teleport when it
// was asked for and the command exists). The prompt is never dropped.
void process_initial_prompt(app::App& app, server::process::Client& client);

// Ends the tracked turn's narration; its request goes through `client`.
void end_narration(app::App& app, server::process::Client& client);

// "Resuming session…" as a local command result when the session is continued
// or resumed.
void announce_resume(app::App& app);

// The warning shown when the working directory is a dangerous place to run in.
void show_dangerous_directory_warning(app::App& app);

// The background update check runs when the settings ask for it and the
// session is not a replay (QARV_REPLAY_FIXTURE absent).
bool update_check_wanted(const startup::reads::ConfigRead& config, const EnvLookup& env = process_env());
void spawn_background_update_check(app::App& app, const startup::reads::ConfigRead& config);

// ---- Notifications -------------------------------------------------------

// Applies one notification. The notification comes back only when it cannot be
// taken now (an approval callback while the approval backlog is full); the
// caller keeps it and offers it again later.
//
// While the session is starting or halted only "error" and "warning" take
// effect; approval and question callbacks and "session/updated" are handled in
// every state (a question is shown once the session is ready). Entry, turn,
// queue, statistics, snapshot and child notifications that arrive while
// starting are held in `App::startup_hold` and applied, in order, once the
// ready state is loaded; while halted they are dropped. Those of another
// session are dropped.
inline constexpr std::size_t kStartupHoldLimit = 10'000;
std::optional<Notification> apply_notification(app::App& app, server::process::Client& client, Notification n);

// True when `n` is one of the session-scoped methods and its "sessionId" is a
// string other than the attached session's id.
bool is_foreign_session_notification(const app::App& app, const Notification& n);

// The six counters and the cost of a statistics value; all 0 unless an object.
void apply_stats(app::App& app, const Json& stats);
// A "runtime/updated" value (shaped like a "runtime/read" result).
void apply_runtime_value(app::App& app, const Json& runtime);
// A request's result whose "runtime" is an object is applied as a runtime
// value; false (and nothing done) for any other result.
bool apply_response_runtime(app::App& app, const Json& result);
// Rewrites the start-up cache when it changed (a failure is only logged), then shows it.
void apply_final_startup_config(app::App& app, utils::startup_cache::StartupConfig config);
// Theme, context window, skills, agents, then the configuration itself.
void show_startup_config(app::App& app, utils::startup_cache::StartupConfig config);

// (message, suffix) of a failed turn; none unless "/turn/status" is "failed".
std::optional<std::pair<std::string, std::string>> turn_error_message(const app::App& app, const Json& params,
                                                                      bool retryable);
std::string rate_limit_message(const Json& account);
bool is_retryable_turn_error(const Json& params);
// A new entry of this kind ends a running reasoning block.
bool entry_finishes_reasoning(const Json& params);

// The loading row's label for an added or updated entry; only while busy.
void sync_loading_label(app::App& app, const Json& params);
// "Retrying" while a snapshot carries a retry state; back to "Generating" after.
void sync_retrying_label(app::App& app, const std::optional<server::types::PublicRetryState>& retrying);
// Shows a streaming reasoning entry expanded (unless every entry already is).
void expand_live_reasoning(app::App& app, const Json& params);
// A todo entry replaces the tracker's list; any other entry leaves it.
void record_todos(app::App& app, const Json* entry);
// Calls `f` with the stored entry a "history/entryUpdated" names, as a tree (after
// the update); with null when there is none.
void with_updated_entry(const app::App& app, const Json& params, const std::function<void(const Json*)>& f);

}  // namespace qarv::event_handler
