/*
 * Applies what reaches the event loop from the app-server and from start-up to the application
 * state. apply_notification dispatches on the method name: callbacks, title changes, errors and
 * warnings are taken in every status, while the other methods pass a gate that is closed until the
 * session is ready. apply_startup_event handles the start-up events; for Ready it calls
 * apply_ready, which fills in the session and then replays the notifications kept meanwhile. That
 * replay has to come after the status turns idle, or the gate would hold the same notifications
 * again.
 */
#include "event_loop/event_handler.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "approval/approval.hpp"
#include "commands/agents.hpp"
#include "commands/commands.hpp"
#include "commands/compact.hpp"
#include "commands/retry.hpp"
#include "commands/retry_continuation.hpp"
#include "commands/shell.hpp"
#include "commands/submission.hpp"
#include "common/message_id.hpp"
#include "common/text.hpp"
#include "composer/completion_manager.hpp"
#include "config/config.hpp"
#include "config/config_issues.hpp"
#include "config/model_picker.hpp"
#include "config/thinking_picker.hpp"
#include "config/voice_app.hpp"
#include "startup/launch.hpp"
#include "event_loop/app.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_command.hpp"
#include "mcp/mcp_oauth.hpp"
#include "message_queue/events.hpp"
#include "message_queue/interrupt.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/snapshot.hpp"
#include "message_queue/steering.hpp"
#include "observability/feedback.hpp"
#include "observability/level.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "observability/telemetry.hpp"
#include "question_app/question_app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "server/record.hpp"
#include "startup/banners.hpp"
#include "startup/post_ready.hpp"
#include "startup/reads.hpp"
#include "startup/trust_folders.hpp"
#include "startup/worktree/worktree.hpp"
#include "theme_detection/live.hpp"
#include "subagents/subagents.hpp"
#include "teleport/teleport.hpp"
#include "terminal/external_url.hpp"
#include "terminal/terminal_notifier.hpp"
#include "transcript/local.hpp"
#include "transcript/turn_summary.hpp"
#include "ui/theme/theme.hpp"
#include "update_notifier/check.hpp"
#include "update_notifier/gateway.hpp"
#include "utils/paths.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/todo_tracker.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"

namespace qarv::event_handler {

namespace {

using observability::Level;
using server::process::Client;
using server::types::PublicSessionState;
using startup::StartupEvent;
using startup::reads::value_at;
using utils::startup_cache::StartupConfig;

constexpr std::string_view kTarget = "qarv_rs::event_handler";
constexpr std::uint64_t kToastSeconds = 5;
// Added to the error text of a retryable turn only; the leading line breaks set it apart from the
// message.
constexpr std::string_view kRetryHint = "\n\nRun /retry [additional instructions] to continue the interrupted response.";

// The result points into `value`, so it is valid only while that tree lives unchanged. Null stands
// both for a missing path and for a value that is not a string.
const std::string* string_at(const Json& value, std::string_view pointer) {
    const Json* found = value_at(value, pointer);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool string_is(const Json& value, std::string_view pointer, std::string_view want) {
    const std::string* text = string_at(value, pointer);
    return text != nullptr && *text == want;
}

// A missing count reads as 0, so callers cannot tell absent from zero.
std::uint64_t count_member(const Json& object, std::string_view key) {
    return startup::reads::count_of(server::json::member(object, key)).value_or(0);
}

// Compares before adding, because unsigned addition would wrap. With `a` one below the maximum and
// `b` = 3, the room left is 1, 3 exceeds it, and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Keeps a missing price apart from a price of 0: apply_stats replaces a missing cached price with
// the input price, but leaves a stated 0 as it is.
std::optional<double> price_member(const Json& object, std::string_view key) {
    const Json* found = server::json::member(object, key);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Returns a reference, so the fallback must outlive the call; a static null serves for that.
const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json kNull;
    const Json* found = server::json::member(object, key);
    return found != nullptr ? *found : kNull;
}

const Json& pointer_or_null(const Json& value, std::string_view pointer) {
    static const Json kNull;
    const Json* found = value_at(value, pointer);
    return found != nullptr ? *found : kNull;
}

app::Status::Kind status_kind(const app::App& app) { return app.session.status.kind(); }

// Starting and Halted both close the gate in apply_notification, but differently: hold_while_gated
// keeps session notifications in the first and discards them in the second.
bool is_gated(const app::App& app) {
    const auto kind = status_kind(app);
    return kind == app::Status::Kind::Starting || kind == app::Status::Kind::Halted;
}

void set_label(app::App& app, const std::string& label) { app.view->loading.set_label(label); }

// The Halted status keeps is_gated true, so notifications that reach the gate afterwards are no
// longer applied.
void halt(app::App& app, std::string text) {
    app.session.startup_error = std::move(text);
    app.set_status(app::Status::halted());
}

// Nothing means that the start is unknown. An end before the start gives 0, since casting a
// negative count to unsigned would give a huge one. Fractions are cut off: 1.9 ms becomes 1.
std::optional<std::uint64_t> millis_between(std::optional<Instant> from, Instant to) {
    if (!from) return std::nullopt;
    if (to < *from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - *from).count());
}

// ---- Notification steps ----------------------------------------------------

void on_entry_added(app::App& app, Client& client, const Json& params) {
    // A title change recorded as a history entry sets the notifier's title too, just as
    // session/updated does in apply_notification.
    if (string_is(params, "/entry/detail/kind", "session_title_updated")) {
        if (const std::string* title = string_at(params, "/entry/detail/title")) app.notifier.set_default_title(*title);
    }
    if (const std::string* id = string_at(params, "/entry/id")) commands::shell::apply_started(app, client, *id);
    // Runs before the new entry is added, so it settles the reasoning already in the transcript
    // and not the entry now arriving.
    if (entry_finishes_reasoning(params)) app.view->transcript.settle_reasoning();
    message_queue::steering::history_added(app, client, params);
    commands::retry::on_entry_added(app, params);
    // The entry must be in the transcript before the steps below that consult it:
    // merge_continuation works on the transcript, and expand_live_reasoning asks it whether this
    // id is a reasoning entry.
    app.view->transcript.add(params);
    worktree::track_entry(app, params);
    record_todos(app, params.is_object() ? server::json::member(params, "entry") : nullptr);
    commands::retry_continuation::merge_continuation(app.retry_continuation, app.view->transcript);
    commands::retry::track_turn_assistant(app, params);
    expand_live_reasoning(app, params);
    sync_loading_label(app, params);
    turn_summary::track_narrator_added(app.narrator, params);
    if (const Json* entry = server::json::member(params, "entry"))
        subagents::view::remember_parent_instruction_from_entry(app, *entry);
}

void on_entry_updated(app::App& app, const Json& params) {
    app.view->transcript.update(params);
    worktree::track_entry(app, params);
    with_updated_entry(app, params, [&](const Json* raw) { record_todos(app, raw); });
    commands::retry_continuation::merge_continuation(app.retry_continuation, app.view->transcript);
    sync_loading_label(app, params);
    turn_summary::track_narrator_updated(app.narrator, app.view->transcript, params);
    with_updated_entry(app, params, [&](const Json* raw) {
        // The entry is null when the params carry no string `entryId`.
        if (raw) subagents::view::remember_parent_instruction_from_entry(app, *raw);
    });
}

void on_snapshot(app::App& app, Client& client, const Json& params) {
    const Json* raw = server::json::member(params, "state");
    // A snapshot without a state, or with one that does not decode, changes nothing.
    if (raw == nullptr) return;
    auto state = server::record::decode<PublicSessionState>(*raw);
    if (!state) return;
    message_queue::steering::reconcile_snapshot(app, client, *state);
    const bool live = app.session.id && *app.session.id == state->session.id;
    if (live) {
        app.view->transcript.load_live_snapshot(*state);
    } else {
        app.todos->seed_from_history(state->history);
        resume_picker::notice::load_history(app, *state);
    }
    worktree::track_state(app, *state);
    commands::retry_continuation::reconcile_snapshot(app.retry_continuation, app.retry.presentation,
                                                     app.view->transcript, live);
    sync_retrying_label(app, state->retrying);
    app.expand_rebuilt_tools();
    // Seeded before the refresh, so that the list is built from the snapshot's child sessions.
    app.subagents->seed_snapshot(state->child_sessions);
    subagents::list::refresh(app);
}

void on_turn_started(app::App& app, Client& client, const Json& params) {
    const std::string* turn_id = string_at(params, "/turn/id");
    // A start without a turn id clears the stored one, so the previous turn's id is not taken for
    // the current turn's.
    app.session.current_turn_id = turn_id ? std::optional<std::string>(*turn_id) : std::nullopt;
    // Asked for at the start but acted on at the end, when the turn id is stored and the turn has
    // been set up like any other.
    const bool interrupt = message_queue::interrupt::take_interrupt_on_start(app);
    if (const std::string* item = string_at(params, "/turn/queueItemId")) {
        // Feedback is offered only for a turn that came from a queue item, when turn_started
        // returns true and a session id is known.
        if (message_queue::turn_started(app, client, *item) && app.session.id)
            feedback::maybe_show(app, client, *app.session.id);
    }
    app.set_status(app::Status::busy(app::Clock::now()));
    // The old narration is ended and cancelled before on_turn_start; in the other order these two
    // calls would hit the turn that has just begun.
    end_narration(app, client);
    turn_summary::cancel(app.narrator);
    turn_summary::on_turn_start(app.narrator, app.startup_config->narrator_enabled, "");
    if (interrupt) {
        // Shows the turn as idle at once instead of waiting for its turn/completed.
        app.set_status(app::Status::idle());
        commands::submission::send_interrupt(app, client);
    }
}

void on_turn_completed(app::App& app, Client& client, const Json& params) {
    const std::string* status = string_at(params, "/turn/status");
    // A missing status counts as neither failed nor interrupted, so such a turn ends like a
    // successful one, without an error entry.
    const bool failed = status != nullptr && *status == "failed";
    const bool interrupted = status != nullptr && *status == "interrupted";
    if (failed || interrupted) app.view->transcript.finalize_tool_group();
    app.view->transcript.settle_reasoning();
    app.session.current_turn_id.reset();
    app.retry_continuation.reset();
    // When the turn is continued automatically, everything below is skipped: the status is left as
    // it is, no error is shown and no completion notice goes out.
    if (commands::retry::auto_continue_incomplete_stream(app, client, params)) return;

    const bool retryable = is_retryable_turn_error(params);
    app.session.last_turn_retryable = retryable;
    // A retryable turn is by definition a failed one, and a failed turn always yields a message
    // here, so a retryable turn always reaches the offer. The offer receives the id of the error
    // entry, which is why the id is made first and moved last.
    if (auto error = turn_error_message(app, params, retryable)) {
        std::string id = message_id::make();
        transcript::local::add_command_error(app.view->transcript, id, error->first + error->second);
        if (retryable) commands::retry::offer(app, std::move(id));
    }
    // Also runs after successful and interrupted turns, so that an earlier retry offer does not
    // outlive the turn that followed it.
    if (!retryable) commands::retry::cancel(app);
    app.set_status(app::Status::idle());

    // A failure for which retries_incomplete_stream holds is not reported to the narrator as an
    // error; whether the queue is empty is part of that decision.
    if (failed && !turn_summary::retries_incomplete_stream(params, app.queue->is_empty())) {
        turn_summary::on_turn_error(app.narrator, turn_summary::turn_error_message(params));
    } else if (interrupted) {
        turn_summary::on_turn_cancel(app.narrator);
    }
    // Comes after the error or the cancellation has been reported, because it ends the narrator's
    // turn.
    end_narration(app, client);
    app.notifier.notify(terminal_notifier::Attention::TaskComplete, app::Clock::now());
}

void on_stats_updated(app::App& app, const Json& params) {
    const std::uint64_t tokens = startup::reads::count_of(value_at(params, "/stats/contextTokens")).value_or(0);
    const std::uint64_t window = count_member(params, "contextWindow");
    // The main session's figures are stored on every update, but the displayed ones change only
    // while no sub-agent is being viewed. Otherwise the main session's numbers would overwrite
    // those of the sub-agent on screen.
    app.subagents->main_context_tokens = tokens;
    app.subagents->main_context_window = window;
    if (!subagents::view::is_viewing(app)) {
        app.context_tokens = tokens;
        app.context_window = window;
    }
    apply_stats(app, member_or_null(params, "stats"));
}

void on_child_session_updated(app::App& app, const Json& params) {
    auto decoded = server::record::decode<subagents::ChildSessionUpdatedParams>(params);
    if (!decoded) return;
    // A copy, because the decoded session is moved away on the next line while its id and
    // readiness are still needed below.
    const auto child = decoded->child_session;
    app.subagents->replace_child_session(std::move(decoded->child_session));
    const bool became_ready = app.subagents->transcripts.announce_ready_transition(child);
    // The open view is touched only if it shows this very child; the list is refreshed for an
    // update of any child.
    if (app.subagents->viewed && *app.subagents->viewed == child.id) {
        if (became_ready) subagents::view::scroll_to_bottom(app);
        subagents::view::refresh_context_progress(app);
        subagents::view::schedule_refresh(app);
    }
    subagents::list::refresh_later(app);
}

void on_context_cleared(app::App& app, Client& client, const Json& params) {
    const Json* raw = server::json::member(params, "state");
    if (raw == nullptr) return;
    auto state = server::record::decode<PublicSessionState>(*raw);
    if (!state) return;
    // The state brings its own session id, and both the client and the app must take it over. If
    // the app kept the old id, is_foreign_session_notification would discard the notifications of
    // the new session.
    client.set_active_session(state->session.id);
    app.set_session_id(state->session.id);
    subagents::view::reset_views(app);
    app.subagents->seed_snapshot(state->child_sessions);
    subagents::list::refresh(app);
}

// The URL comes from the app-server, often from a third-party plug-in server:
// it is always shown, but handed to the desktop opener only while a sign-in
// started here ("/mcp login", "/mcp add") waits for it, and only a web page.
void on_auth_url(app::App& app, const Json& params) {
    const Json* url = server::json::member(params, "url");
    if (url == nullptr || !url->is_string()) return;
    const auto& text = url->get_ref<const std::string&>();
    // While the sign-in screen is open it takes the URL, and nothing is written to the transcript
    // or opened from here.
    if (app.mcp_oauth->open) {
        mcp_oauth::on_auth_url(app, text);
        return;
    }
    transcript::local::add_command_result(app.view->transcript, message_id::make(),
                                          fmt::format("Open this URL in your browser:\n\n  {}", text));
    // The two refusals are only logged, because the line added to the transcript above already
    // gives the user the address to open by hand.
    if (app.mcp->logins.count() == 0) {
        observability::log(Level::Info, kTarget, "authorisation URL not opened: no sign-in is waiting", {});
    } else if (mcp_command::may_open(text)) {
        external_url::open(text);
    } else {
        observability::log(Level::Warn, kTarget, "authorisation URL not opened: not a web address", {});
    }
}

void on_toast(app::App& app, const Json& params, const char* pointer, ui::toast::ToastLevel level) {
    if (const std::string* text = string_at(params, pointer)) app.show_toast(*text, level, kToastSeconds);
}

// ---- Start-up steps ------------------------------------------------------

void on_trust_prompt(app::App& app, StartupEvent::TrustPrompt& ev) {
    // Kept for the start-up telemetry, where startup_properties reports it as
    // `prompt_for_workspace_trust`.
    app.trust_prompted = true;
    trust_folders::open(app, std::move(*ev.details));
}

void on_session_id(app::App& app, Client& client, rt::Sender<config_fields::Loaded>& config_tx, std::string id) {
    client.set_active_session(id);
    app.set_session_id(id);
    // A config screen that is already open when the session id arrives gets its load started here.
    // The id is moved only in this last use, after both setters above have read it.
    if (app.config_screen->open) config::load(app.executor, client, config_tx, std::move(id));
}

void on_startup_failed(app::App& app, std::string text) {
    // Logged first, since halt takes the text over.
    observability::log(Level::Error, kTarget, fmt::format("startup failed: {}", text),
                       {{"qarv_boundary", "startup"}, {"fatal", true}});
    halt(app, std::move(text));
}

void on_config_error(app::App& app, const std::string& message) {
    std::string text = fmt::format("Invalid configuration: {}", message);
    observability::log(Level::Error, kTarget, fmt::format("config error: {}", text),
                       {{"qarv_boundary", "startup"}, {"fatal", true}});
    halt(app, std::move(text));
}

// Start-up backlog: notifications kept while a worktree run settled.
void apply_backlog(app::App& app, Client& client, std::vector<Notification> backlog) {
    for (auto& n : backlog) {
        // A value comes back only for an approval callback that was not accepted; everything else
        // counts as handled.
        auto deferred = apply_notification(app, client, std::move(n));
        if (!deferred) continue;
        observability::log(Level::Debug, kTarget, "absorbed notification deferred; no approval is pending pre-TUI",
                           {{"method", deferred->method}});
        // The app-server waits for every approval it asks for: one that finds
        // no room is answered with a denial rather than left unanswered.
        approval::deny(client, deferred->params, app.session.id.value_or(""));
    }
    // Runs once after the last notification, and also when the backlog was empty.
    subagents::list::settle(app);
}

}  // namespace

// The narration request of a finished turn goes through the shared client.
void end_narration(app::App& app, Client& client) {
    // Without an executor no narration request can be run, so the tracker's turn is merely closed.
    if (!app.executor) {
        app.narrator->tracker.end_turn();
        return;
    }
    // The callback holds a shared pointer to the client, so the client lives at least as long as
    // the callback does.
    turn_summary::on_turn_end(app.narrator, app.startup_config->narrator_enabled, app.session.id, app.executor,
                              [c = client.shared_from_this()](std::string method, Json params) -> asio::awaitable<Json> {
                                  co_return co_await c->request(std::move(method), std::move(params));
                              });
}

// ---- Notifications ---------------------------------------------------------

constexpr std::string_view kSessionScoped[] = {
    "history/entryAdded", "history/entryUpdated", "turn/started",     "turn/completed",
    "turn/queueUpdated",  "session/statsUpdated", "session/snapshot", "session/childSessionUpdated"};

// session/compacted, session/contextCleared and runtime/updated are not in the list, so they are
// neither held during start-up nor filtered by session id. A cleared context names its new session
// in its state, which has to get through.
bool is_session_scoped(const Notification& n) {
    for (auto m : kSessionScoped)
        if (n.method == m) return true;
    return false;
}

bool is_foreign_session_notification(const app::App& app, const Notification& n) {
    // In doubt a notification counts as our own: params that are not an object, no current session
    // id or no string `sessionId` all give false. Only a stated id that differs from the current
    // one makes it foreign.
    if (!is_session_scoped(n) || !n.params.is_object() || !app.session.id) return false;
    const Json* id = server::json::member(n.params, "sessionId");
    return id != nullptr && id->is_string() && id->get_ref<const std::string&>() != *app.session.id;
}

// Keeps a notification for when the ready state is applied, at most
// kStartupHoldLimit of them.
void hold(app::App& app, Notification n) {
    // When the hold is full, the new notification is dropped and the older ones stay, so what is
    // replayed later is the unbroken beginning of the sequence.
    if (app.startup_hold.size() >= kStartupHoldLimit) {
        if (app.startup_hold.size() == kStartupHoldLimit)
            observability::log(Level::Warn, kTarget, "start-up notification hold is full; later ones are dropped",
                               {{"method", n.method}});
        return;
    }
    app.startup_hold.push_back(std::move(n));
}

// A title update that arrived while starting, to be set again once the ready
// state has set the title it read.
Notification title_update(const std::string& title) {
    // Shaped as a patch, so that the replay takes the ordinary session/updated path. It carries
    // the title alone; the other operations of the original patch were tracked when that one
    // arrived.
    Json params = Json::object();
    params["patch"] = Json::array({Json{{"op", "replace"}, {"path", "/title"}, {"value", title}}});
    return Notification{"session/updated", std::move(params)};
}

// While starting, the session's own notifications wait for the ready state:
// the state was read before they were sent, so dropping them would lose what
// they add. A halted session never shows them.
void hold_while_gated(app::App& app, Notification& n) {
    // Called only behind is_gated, so a status other than Starting means Halted here. What was
    // held before the halt is discarded as well.
    if (status_kind(app) != app::Status::Kind::Starting) {
        app.startup_hold.clear();
        return;
    }
    if (is_session_scoped(n)) hold(app, std::move(n));
}

// Returns the notification only when it is an approval callback that on_callback_call did not
// accept; the caller must then see to an answer, as apply_backlog does with a denial. Handled and
// unknown methods both give nothing. `m` and `params` refer into `n`, so they must not be read
// once `n` has been moved, which hold_while_gated may do.
std::optional<Notification> apply_notification(app::App& app, Client& client, Notification n) {
    const std::string& m = n.method;
    const Json& params = n.params;
    if (m == "callback/call") {
        const std::string* kind = string_at(params, "/callback/detail/kind");
        if (kind != nullptr && *kind == "approval") {
            if (!approval::on_callback_call(app, client, params, n.repeated_key)) return n;
            return std::nullopt;
        }
        // Taken in every status and shown once the session is ready; the
        // app-server always gets an answer.
        if (kind != nullptr && *kind == "user_input")
            question_app::on_callback_call(app, client, params, n.repeated_key);
        return std::nullopt;
    }
    if (m == "session/updated") {
        if (params.is_object()) {
            if (const Json* patch = server::json::member(params, "patch")) worktree::track_patch(app, *patch);
        }
        if (auto title = terminal_notifier::updated_title(params)) {
            app.notifier.set_default_title(*title);
            // The ready state sets the title it read earlier: this newer one is set again after it.
            if (status_kind(app) == app::Status::Kind::Starting) hold(app, title_update(*title));
        }
        return std::nullopt;
    }
    if (m == "error") {
        on_toast(app, params, "/error/message", ui::toast::ToastLevel::Error);
        return std::nullopt;
    }
    if (m == "warning") {
        on_toast(app, params, "/warning/message", ui::toast::ToastLevel::Warning);
        return std::nullopt;
    }
    // The branches above work in any status; those below change a session that must be ready. A
    // new method belongs above this line only if it can be applied while starting or halted.
    if (is_gated(app)) {
        hold_while_gated(app, n);
        return std::nullopt;
    }
    // Stands after the gate, so held notifications are compared with the session id only when they
    // are replayed, by which time apply_ready has run.
    if (is_foreign_session_notification(app, n)) return std::nullopt;

    if (m == "history/entryUpdated") {
        on_entry_updated(app, params);
    } else if (m == "history/entryAdded") {
        on_entry_added(app, client, params);
    } else if (m == "session/snapshot") {
        on_snapshot(app, client, params);
    } else if (m == "turn/started") {
        on_turn_started(app, client, params);
    } else if (m == "turn/completed") {
        on_turn_completed(app, client, params);
    } else if (m == "turn/queueUpdated") {
        if (const Json* queue = server::json::member(params, "queue")) message_queue::snapshot::sync(app, *queue);
    } else if (m == "session/statsUpdated") {
        on_stats_updated(app, params);
    } else if (m == "session/compacted") {
        // With a handoff, the client is pointed at the handoff's session before the handoff is
        // moved away. Without one, only the running compaction is settled and the active session
        // stays.
        if (auto handoff = commands::compact::compacted_handoff(params)) {
            client.set_active_session(handoff->session_id);
            commands::compact::apply_compacted(app, std::move(*handoff));
        } else {
            commands::compact::settle_compact(app);
        }
    } else if (m == "session/childSessionUpdated") {
        on_child_session_updated(app, params);
    } else if (m == "session/contextCleared") {
        on_context_cleared(app, client, params);
    } else if (m == "runtime/updated") {
        apply_runtime_value(app, params);
    } else if (m == "mcp_catalog/authUrl") {
        on_auth_url(app, params);
    } else if (m == "qarvCode/teleport/event") {
        teleport::on_event(app, client, params);
    }
    return std::nullopt;
}

// Replaces app.stats as a whole, so within a valid object a count that is missing becomes 0 and
// does not keep its earlier value.
void apply_stats(app::App& app, const Json& stats) {
    app::Stats s;
    if (stats.is_object()) {
        s.steps = count_member(stats, "steps");
        s.session_prompt_tokens = count_member(stats, "sessionPromptTokens");
        s.session_completion_tokens = count_member(stats, "sessionCompletionTokens");
        s.session_cached_tokens = count_member(stats, "sessionCachedTokens");
        s.last_turn_tokens =
            saturating_add(count_member(stats, "lastTurnPromptTokens"), count_member(stats, "lastTurnCompletionTokens"));
        s.last_turn_cached_tokens = count_member(stats, "lastTurnCachedTokens");
        const double input = price_member(stats, "inputPricePerMillion").value_or(0.0);
        const double output = price_member(stats, "outputPricePerMillion").value_or(0.0);
        // Without a cached price, cached tokens are charged like any other input.
        const double cached = price_member(stats, "cachedInputPricePerMillion").value_or(input);
        // Cached tokens are part of the prompt tokens and are taken out here, so that they are not
        // charged twice. If more are reported as cached than as prompt, the result is 0, since the
        // unsigned subtraction would wrap.
        const std::uint64_t uncached =
            s.session_prompt_tokens > s.session_cached_tokens ? s.session_prompt_tokens - s.session_cached_tokens : 0;
        // Prices are per million tokens. With 1000 prompt tokens, 400 of them cached, 200
        // completion tokens and prices of 2 input, 0.5 cached and 10 output, this gives (600 × 2 +
        // 400 × 0.5 + 200 × 10) / 1,000,000 = 0.0034.
        s.session_cost = (static_cast<double>(uncached) * input + static_cast<double>(s.session_cached_tokens) * cached +
                          static_cast<double>(s.session_completion_tokens) * output) /
                         1'000'000.0;
    }
    app.stats = s;
}

// `runtime` is the enclosing object, not the value of its `runtime` member: paths into it start
// with /runtime, as /runtime/stats below does.
void apply_runtime_value(app::App& app, const Json& runtime) {
    terminal_notifier::configure(app, runtime);
    app.subagents->show_list = startup::reads::read_show_subagent_status_list(runtime);
    app.ask_confirmation_on_exit = startup::reads::read_ask_confirmation_on_exit(runtime);
    subagents::list::refresh(app);
    // Read before the start-up config is replaced, so that the comparison below notices a switch
    // in either direction and cancels the narration.
    const bool narrator_before = app.startup_config->narrator_enabled;
    // If no start-up config can be made from the runtime, the current one stays and the remaining
    // steps still run.
    if (auto config = StartupConfig::from_runtime(app.startup_config->server_version, runtime))
        apply_final_startup_config(app, std::move(*config));
    voice_app::apply_runtime(app, runtime);
    if (app.startup_config->narrator_enabled != narrator_before) turn_summary::cancel(app.narrator);
    // Must follow the start-up config, because show_startup_config assigns app.skills too; in this
    // order the runtime's own list wins.
    app.skills = utils::startup_cache::cached_skills(runtime);
    model_picker::apply_runtime(app, runtime);
    thinking_picker::apply_runtime(app, runtime);
    agents::apply_runtime(app, runtime);
    app.runtime = runtime;
    apply_stats(app, pointer_or_null(runtime, "/runtime/stats"));
    // Completion is refreshed once more here, because show_startup_config did so before the
    // skills, agents and runtime above were in place.
    completion_manager::refresh(app);
    mcp::apply_runtime(app, runtime);
}

// Tells the caller whether the response carried a runtime object; if it did not, the state is left
// untouched.
bool apply_response_runtime(app::App& app, const Json& result) {
    if (!result.is_object()) return false;
    const auto it = result.find("runtime");
    if (it == result.end() || !it->is_object()) return false;
    // Passes the whole result on, because apply_runtime_value looks for the `runtime` member
    // itself.
    apply_runtime_value(app, result);
    return true;
}

void apply_final_startup_config(app::App& app, StartupConfig config) {
    // The terminal may have answered before the first snapshot was written: keep
    // its answer with the snapshot, so the next start's first frame shows it.
    if (!config.auto_theme)
        if (auto settled = theme_detection::live::settled()) config.auto_theme = std::string(*settled);
    // The cache only serves the next start, so a failed write is logged and the config is still
    // shown.
    if (auto written = StartupConfig::update_cache(config); !written) {
        observability::log(Level::Warn, kTarget, "failed to update startup config cache",
                           {{"err", written.error().full()}});
    }
    show_startup_config(app, std::move(config));
}

void show_startup_config(app::App& app, StartupConfig config) {
    ui::theme::set_active(config.theme);
    app.context_window = config.context_window;
    app.skills = config.skills;
    // Needs the config intact and therefore runs before the move below.
    agents::show_startup_agents(app, config);
    *app.startup_config = std::move(config);
    completion_manager::refresh(app);
}

// Gives the message and the retry hint separately, the hint being empty if the turn is not
// retryable. Nothing is returned unless the status is `failed`. The code `rate_limit` takes
// precedence over the server's own text, and a failure with neither reads "Turn failed".
std::optional<std::pair<std::string, std::string>> turn_error_message(const app::App& app, const Json& params,
                                                                      bool retryable) {
    if (!string_is(params, "/turn/status", "failed")) return std::nullopt;
    std::string message;
    if (string_is(params, "/turn/error/code", "rate_limit")) {
        message = rate_limit_message(app.account);
    } else if (const std::string* text = string_at(params, "/turn/error/message")) {
        message = *text;
    } else {
        message = "Turn failed";
    }
    return std::pair{std::move(message), retryable ? std::string(kRetryHint) : std::string()};
}

// A missing `rateLimitAction` and a null one are treated alike: the message then suggests waiting
// only. Any other value adds the suggestion to upgrade.
std::string rate_limit_message(const Json& account) {
    const Json* action = value_at(account, "/rateLimitAction");
    if (action != nullptr && !action->is_null())
        return "Rate limits exceeded. Please wait a moment before trying again, or upgrade to Pro for higher rate "
               "limits and uninterrupted access.";
    return "Rate limits exceeded. Please wait a moment before trying again.";
}

// The codes form a closed list, so an unknown or missing code is not retryable. The same holds for
// an interrupted turn, whatever code it carries.
bool is_retryable_turn_error(const Json& params) {
    if (!string_is(params, "/turn/status", "failed")) return false;
    const std::string* code = string_at(params, "/turn/error/code");
    return code != nullptr && (*code == "rate_limit" || *code == "response_too_long" || *code == "incomplete_stream" ||
                               *code == "backend_error");
}

// True for entries that show the reasoning before them is over: effects, callbacks, assistant
// messages and compaction checkpoints. A user message or a notice leaves the reasoning open.
bool entry_finishes_reasoning(const Json& params) {
    const std::string* type = string_at(params, "/entry/type");
    if (type == nullptr) return false;
    if (*type == "effect" || *type == "callback") return true;
    if (*type == "message") return string_is(params, "/entry/role", "assistant");
    if (*type == "checkpoint") return string_is(params, "/entry/kind", "compaction");
    return false;
}

// Serves added and updated entries alike. The branches on `/entry/type` need params that carry the
// entry; params with only an `entryId` fall through to the lookup in the transcript at the end.
void sync_loading_label(app::App& app, const Json& params) {
    if (!app.session.status.is_busy()) return;
    const auto& t = app.view->transcript;
    const std::string* type = string_at(params, "/entry/type");
    if (type != nullptr && *type == "reasoning") {
        set_label(app, "Thinking");
        return;
    }
    if (type != nullptr && *type == "notice") {
        if (string_is(params, "/entry/detail/kind", "hook_started")) {
            const std::string* name = string_at(params, "/entry/detail/hookName");
            // Trimming removes the space left at the end when the hook has no name: "Running hook
            // " becomes "Running hook".
            set_label(app, std::string(text::trim_end(fmt::format("Running hook {}", name ? *name : ""))));
        } else if (string_is(params, "/entry/detail/kind", "hook_completed")) {
            set_label(app, "Generating");
        }
        return;
    }
    if (type != nullptr && *type == "effect") {
        if (string_is(params, "/entry/generationStatus", "in_progress")) {
            const std::string* status_text = string_at(params, "/entry/detail/display/statusText");
            set_label(app, status_text ? *status_text : std::string());
            return;
        }
        const std::string* id = string_at(params, "/entry/id");
        // While other tool calls are still live the label is left alone, so it does not jump to
        // "Generating" in the middle of a group.
        if (!t.has_live_tool_calls(id ? std::optional<std::string_view>(*id) : std::nullopt))
            set_label(app, "Generating");
        return;
    }
    const std::string* id = string_at(params, "/entryId");
    // The pair holds the label text and a flag. No status or an empty text gives "Generating", an
    // unset flag shows the text, and a set flag changes the label only when has_live_tool_calls
    // reports none.
    const auto status = id ? t.effect_loading_status(*id) : std::nullopt;
    if (!status || status->first.empty()) {
        set_label(app, "Generating");
    } else if (!status->second) {
        set_label(app, status->first);
    } else if (!t.has_live_tool_calls(std::string_view(*id))) {
        set_label(app, "Generating");
    }
}

void sync_retrying_label(app::App& app, const std::optional<server::types::PublicRetryState>& retrying) {
    if (!app.session.status.is_busy()) return;
    if (retrying) {
        set_label(app, "Retrying");
    } else if (app.view->loading.label() == "Retrying") {
        set_label(app, "Generating");
    }
}

void expand_live_reasoning(app::App& app, const Json& params) {
    if (!app.view->tools_collapsed) return;  // every entry is shown expanded already
    // Needs the entry to be in the transcript already, because is_reasoning looks it up by id.
    // That is why on_entry_added calls this after adding the entry.
    const std::string* id = string_at(params, "/entry/id");
    if (id == nullptr || !app.view->transcript.is_reasoning(*id)) return;
    // The layout sees the set change and lays out again from this entry on.
    app.view->expanded_ids.insert(*id);
}

void record_todos(app::App& app, const Json* entry) {
    if (entry == nullptr) return;
    if (auto items = todo_tracker::todos_from_entry(*entry)) app.todos->items = std::move(*items);
}

void with_updated_entry(const app::App& app, const Json& params, const std::function<void(const Json*)>& f) {
    const Json* id = server::json::member(params, "entryId");
    // The callback still runs, with null, when there is no usable id, so every callback passed
    // here must cope with a null entry.
    if (id == nullptr || !id->is_string()) return f(nullptr);
    app.view->transcript.with_entry_raw(id->get_ref<const std::string&>(), f);
}

// ---- Start-up ----------------------------------------------------------------

bool apply_startup_event(app::App& app, Client& client, rt::Sender<config_fields::Loaded>& config_tx,
                         StartupEvent event) {
    // The result is true only if a Ready event was applied and apply_ready returned true; the
    // other events give false. A missing key is just logged here and does not halt the session.
    return std::visit(
        [&](auto& ev) -> bool {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, StartupEvent::TrustPrompt>) {
                on_trust_prompt(app, ev);
            } else if constexpr (std::is_same_v<T, StartupEvent::SessionId>) {
                on_session_id(app, client, config_tx, std::move(ev.id));
            } else if constexpr (std::is_same_v<T, StartupEvent::SessionsListed>) {
                if (ev.listed) resume_picker::open_listed(app, client, *ev.listed);
            } else if constexpr (std::is_same_v<T, StartupEvent::Config>) {
                if (ev.config) show_startup_config(app, std::move(*ev.config));
            } else if constexpr (std::is_same_v<T, StartupEvent::Ready>) {
                const bool applied = ev.ready && apply_ready(app, client, config_tx, std::move(*ev.ready));
                // The attached session's state was read as one tree and is gone now.
                transcript::release_freed_memory();
                return applied;
            } else if constexpr (std::is_same_v<T, StartupEvent::Failed>) {
                on_startup_failed(app, std::move(ev.text));
            } else if constexpr (std::is_same_v<T, StartupEvent::MissingKey>) {
                observability::log(Level::Warn, kTarget, "missing API key; setup required",
                                   {{"qarv_boundary", "startup"}});
            } else if constexpr (std::is_same_v<T, StartupEvent::ConfigError>) {
                on_config_error(app, ev.message);
            }
            return false;
        },
        event.kind);
}

// Returns what the final flush of pending submissions returns, or false when the session state is
// invalid. The steps run in three stages: fill the state while the gate is closed, set the status
// to idle and replay what was held, then release the user's pending input.
bool apply_ready(app::App& app, Client& client, rt::Sender<config_fields::Loaded>& config_tx, startup::Ready ready) {
    const auto& config = ready.config;
    const Json& runtime = ready.runtime;
    observability::level::set_config_log_level(config.log_level ? std::optional<std::string_view>(*config.log_level)
                                                                : std::nullopt);
    observability::sentry::init_sentry(config.enable_telemetry, false, {{"entrypoint", "qarv-rs"}});

    auto state = server::types::take_state(std::move(ready.state));
    // Checked before any session state is changed; log level and error reporting are already set
    // up, so they apply to a halted start too.
    if (!state) {
        halt(app, fmt::format("invalid session state: {}", state.error().message));
        return false;
    }
    terminal_notifier::configure(app, runtime);
    // If the resume picker has already attached a session, the one described by `ready` must not
    // replace it: title, session id, history, child sessions and usage baseline are skipped below.
    const bool picker_attached = app.resume_picker->attached;
    if (!picker_attached) {
        const std::string* log_title = string_at(runtime, "/sessionLog/title");
        // The title in the session log wins over the one in the state; with neither, an empty
        // title is set.
        app.notifier.set_default_title(log_title ? *log_title : state->session.title.value_or(""));
    }
    app.subagents->show_list = startup::reads::read_show_subagent_status_list(runtime);
    app.ask_confirmation_on_exit = startup::reads::read_ask_confirmation_on_exit(runtime);
    apply_final_startup_config(app, std::move(ready.startup_config));
    app.view->transcript.set_show_reasoning(startup::reads::read_show_thinking_nodes(runtime));
    message_queue::steering::reconcile_snapshot(app, client, *state);

    if (!picker_attached) {
        client.set_active_session(state->session.id);
        app.set_session_id(state->session.id);
        // The attached session's directory; a tracked worktree's below wins over it.
        if (state->session.cwd) app.session_cwd = *state->session.cwd;
        app.subagents->seed_snapshot(state->child_sessions);
        subagents::list::refresh(app);
        if (app.resume_picker->open) {
            resume_picker::notice::rebase(app, *state);
        } else {
            app.todos->seed_from_history(state->history);
            resume_picker::notice::load_history(app, *state);
            worktree::track_state(app, *state);
        }
    }

    const auto tokens = startup::reads::read_tokens(runtime);
    // The displayed figures and those kept for the main session start out equal; on_stats_updated
    // lets them part while a sub-agent is viewed.
    app.context_tokens = app.subagents->main_context_tokens = tokens.context_tokens;
    app.context_window = app.subagents->main_context_window = tokens.context_window;
    apply_stats(app, pointer_or_null(runtime, "/runtime/stats"));
    app.worktree = ready.worktree;
    // What the loop held arrived after the worktree backlog was collected.
    std::vector<Notification> held_by_loop = std::exchange(app.startup_hold, {});
    apply_backlog(app, client, std::move(ready.backlog));
    // Overrides the directory taken from the session state above.
    if (ready.cwd) app.session_cwd = ready.cwd;
    // Taken before the held notifications are replayed, so it covers only what the session had
    // used when its state was read. With 5000 prompt and 700 completion tokens it holds 5000, 700
    // and 5700.
    if (!picker_attached) {
        const auto& s = app.stats;
        app.usage_baseline = app::UsageBaseline{s.session_prompt_tokens, s.session_completion_tokens,
                                                saturating_add(s.session_prompt_tokens, s.session_completion_tokens)};
    }

    app.skills = utils::startup_cache::cached_skills(runtime);
    app.voice->enabled = config.voice_mode_enabled;
    app.voice->transcription = config.transcription;
    model_picker::apply_runtime(app, runtime);
    thinking_picker::apply_runtime(app, runtime);
    agents::apply_runtime(app, runtime);
    // Follows agents::apply_runtime, so a pending agent request meets the agents of the current
    // runtime.
    agents::flush_pending(app, client);

    mcp::notices::show_post_init_notices(app, runtime);
    config_issues::show_config_issues(app, runtime);
    startup::banners::mount(app, runtime, client);
    update_notifier::gateway::configure_tls_trust(config.enable_system_trust_store);
    spawn_background_update_check(app, config);
    post_ready::fetch(app, client, config.show_greeting);

    completion_manager::refresh(app);
    // Opens the gate. The held notifications below would go straight back into the hold if this
    // came after them.
    app.set_status(app::Status::idle());
    std::vector<Notification> held = std::exchange(app.startup_hold, {});
    // The backlog's notifications are already in `held`; those the loop kept arrived later and are
    // appended, so the replay follows the order of arrival.
    held.insert(held.end(), std::make_move_iterator(held_by_loop.begin()), std::make_move_iterator(held_by_loop.end()));
    apply_backlog(app, client, std::move(held));
    // Approvals and questions are accepted during start-up too, ahead of the gate, and are brought
    // up only now that the session is ready.
    approval::show_pending(app);
    question_app::show_pending(app, client);

    record_startup(app, ready);
    attach_notice(app, ready.attach);
    commands::shell::flush_pending(app, client);
    message_queue::requests::flush_pending(app, client);
    // With the picker open the initial prompt stays in `app`, since the user has yet to choose the
    // session it should go to.
    if (!app.resume_picker->open) process_initial_prompt(app, client);
    return commands::submission::flush_pending(app, client, config_tx);
}

// Takes both times as arguments and reads no clock itself, so equal input gives equal properties.
// An unknown process start is reported as null, not as 0.
Json startup_properties(const app::App& app, const startup::Ready& ready, std::optional<Instant> process_start,
                        Instant now) {
    Json props = Json::object();
    const auto ready_ms = millis_between(process_start, now);
    props["agent_ready_duration_ms"] = ready_ms ? Json(*ready_ms) : Json(nullptr);
    props["session_init_duration_ms"] = nullptr;
    // An empty prompt counts as none, in line with process_initial_prompt.
    props["has_initial_prompt"] = app.initial_prompt.has_value() && !app.initial_prompt->empty();
    props["teleport_on_start"] = false;
    props["show_resume_picker"] = std::holds_alternative<startup::StartupResume::Picker>(app.resume.choice);
    props["is_resuming_session"] = std::holds_alternative<startup::Attach::Resumed>(ready.attach.kind);
    props["prompt_for_workspace_trust"] = app.trust_prompted;
    props["is_cold_start"] = ready.cold_start;
    props["harness_selection_source"] =
        ready.config.harness_selection_source ? Json(*ready.config.harness_selection_source) : Json(nullptr);
    return props;
}

void record_startup(app::App& app, const startup::Ready& ready) {
    app.startup_telemetry =
        telemetry::bmap(startup_properties(app, ready, startup::launch::process_start(), app::Clock::now()));
    flush_startup_telemetry(app);
}

void flush_startup_telemetry(app::App& app) {
    flush_startup_telemetry(app, startup::launch::process_start(), startup::launch::first_draw());
}

// Sends the event only when the process start, the first draw and the recorded properties are all
// present. A call that finds one missing leaves the properties in place for a later call.
void flush_startup_telemetry(app::App& app, std::optional<Instant> process_start, std::optional<Instant> first_draw) {
    if (!process_start || !first_draw || !app.startup_telemetry) return;
    Json props = std::move(*app.startup_telemetry);
    // Clearing the properties makes the event go out once: later calls stop at the check above
    // until record_startup stores new ones.
    app.startup_telemetry.reset();
    // The value is present because millis_between returns nothing only for a missing start, which
    // was ruled out above.
    props["first_frame_duration_ms"] = *millis_between(process_start, *first_draw);
    telemetry::enqueue(app, "qarv.startup", telemetry::bmap(props));
}

void attach_notice(app::App& app, const startup::Attach& attach) {
    std::string id = message_id::make();
    auto& t = app.view->transcript;
    // Attach kinds other than these three add nothing to the transcript.
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, startup::Attach::Resumed>) {
                transcript::local::add_command_result(
                    t, id, fmt::format("Resumed session `{}`", transcript::local::short_id(kind.session_id)));
            } else if constexpr (std::is_same_v<K, startup::Attach::NoPrevious>) {
                transcript::local::add_command_result(t, id, "No previous sessions found.");
            } else if constexpr (std::is_same_v<K, startup::Attach::Failed>) {
                transcript::local::add_command_error(t, id, kind.text);
            }
        },
        attach.kind);
}

void process_initial_prompt(app::App& app, Client& client) {
    // Both the prompt and the teleport request are taken out of `app`, so a second call does not
    // submit them again.
    std::optional<std::string> prompt = std::exchange(app.initial_prompt, std::nullopt);
    if (prompt && prompt->empty()) prompt.reset();
    const bool teleport = std::exchange(app.teleport_requested, false);
    // A teleport goes ahead even without a prompt and then gets an empty one. If the command is
    // not available, the prompt is queued as an ordinary message and the request lapses.
    if (teleport && commands::commands::has_command("/teleport")) {
        teleport::submit(app, client, prompt.value_or(""));
    } else if (prompt) {
        message_queue::requests::enqueue_prompt_with_images(app, client, std::move(*prompt), {});
    }
}

void announce_resume(app::App& app) {
    const auto& choice = app.resume.choice;
    // Only the choices that name a session to resume are announced; with the picker the user has
    // still to choose one.
    if (!std::holds_alternative<startup::StartupResume::Continue>(choice) &&
        !std::holds_alternative<startup::StartupResume::Resume>(choice))
        return;
    transcript::local::add_command_result(app.view->transcript, message_id::make(),
                                          "Resuming session…");
}

void show_dangerous_directory_warning(app::App& app) {
    auto reason = utils::paths::dangerous_directory_reason();
    if (!reason) return;
    transcript::local::add_warning(app.view->transcript, message_id::make(),
                                   fmt::format("⚠ WARNING: {}\n\nRunning in this location is not recommended.", *reason));
}

bool update_check_wanted(const startup::reads::ConfigRead& config, const EnvLookup& env) {
    // The presence of the variable is enough to turn the check off, whatever its value; an empty
    // one counts as well.
    return config.enable_update_checks && !env("QARV_REPLAY_FIXTURE").has_value();
}

void spawn_background_update_check(app::App& app, const startup::reads::ConfigRead& config) {
    // The check runs on the executor, so without one it is skipped even if the config asks for it.
    if (!update_check_wanted(config) || !app.executor) return;
    update_notifier::check::spawn_background(app.executor);
}

}  // namespace qarv::event_handler
