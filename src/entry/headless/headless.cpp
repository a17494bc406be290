/*
 * Runs one prompt to completion over a Connection to the app server, without an interactive
 * session. run_connected drives the phases in order: handshake and session start, an optional wait
 * for the worktree to settle, then run_session, which checks readiness and trust, starts the turn
 * and writes the result. Each phase races a shutdown signal, and the session is asked to stop on
 * the signal, error and success paths once its id is known. Notifications that arrive during the
 * worktree wait are carried forward and replayed before live ones. Request failures are rethrown
 * as Error with the name of the request in front.
 */
#include "entry/headless/headless.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/console.hpp"
#include "entry/headless/headless_history.hpp"
#include "entry/headless/headless_trust.hpp"
#include "observability/log.hpp"
#include "rt/race.hpp"
#include "server/json_pointer.hpp"
#include "server/session_stop.hpp"
#include "startup/handshake.hpp"
#include "terminal/terminal_detect.hpp"
#include "utils/paths.hpp"
#include "startup/worktree/worktree_gate.hpp"

namespace qarv::headless {

namespace {

constexpr std::string_view kTarget = "qarv_rs::headless";
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Gives null both for a missing value and for one that is not a string, so callers handle the two
// alike. The pointer refers into `value`: copy the text if it must outlive that Json.
const std::string* text_at(const Json& value, std::string_view pointer) {
    const Json* found = server::json::at_pointer(value, pointer);
    if (found == nullptr || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

Json session_params(const std::string& session_id) {
    Json params = Json::object();
    params["sessionId"] = session_id;
    return params;
}

// TimedOut and Failed stay apart because run_connected reports them with different messages, and
// only Failed comes with a stored exception.
enum class StopOutcome { Answered, TimedOut, Failed };

// "session/stop" under the 5 s limit; a failure's error is kept in `error`.
asio::awaitable<StopOutcome> stop_session(Connection& conn, const std::string& session_id,
                                          std::exception_ptr* error = nullptr) {
    try {
        Json params = server::types::encode(server::types::SessionStopParams{session_id});
        auto reply = co_await rt::timeout(kStopTimeout, conn.request("session/stop", std::move(params)));
        // An empty reply means the limit passed first; the content of a reply that did arrive is
        // not looked at.
        co_return reply ? StopOutcome::Answered : StopOutcome::TimedOut;
    } catch (const std::exception&) {
        if (error != nullptr) *error = std::current_exception();
    }
    co_return StopOutcome::Failed;
}

}  // namespace

void CreatedSession::store(std::string session_id) {
    std::lock_guard lock(mutex);
    id = std::move(session_id);
}

// Leaves the slot empty, so a second call returns nothing and the same id cannot be handed out for
// two stops.
std::optional<std::string> CreatedSession::take() {
    std::lock_guard lock(mutex);
    return std::exchange(id, std::nullopt);
}

server::types::AgentConfig agent_config(const headless_options::HeadlessOptions& options,
                                        std::optional<std::string> cwd) {
    server::types::AgentConfig config;
    config.cwd = std::move(cwd);
    config.agent = options.agent;
    config.auto_approve = options.auto_approve;
    config.enabled_tools = options.enabled_tools;
    config.disabled_tools = build_disabled_tools(options.disabled_tools);
    config.max_turns = options.max_turns;
    config.max_price = options.max_price;
    config.max_session_tokens = options.max_tokens;
    config.headless = true;
    config.trust_workspace = options.trust;
    config.workspace_roots = utils::paths::resolve_add_dirs(options.add_dir);
    config.worktree = options.worktree;
    return config;
}

// Adds the two tools unless already listed, keeping the caller's order. For example
// {"exit_plan_mode"} becomes {"exit_plan_mode", "ask_user_question"}, and an empty list becomes
// both tools.
std::vector<std::string> build_disabled_tools(const std::vector<std::string>& tools) {
    std::vector<std::string> out = tools;
    for (const char* always : {"ask_user_question", "exit_plan_mode"})
        if (std::find(out.begin(), out.end(), always) == out.end()) out.emplace_back(always);
    return out;
}

// A notification without a string turn id counts as no match, so it is skipped rather than treated
// as an error.
bool matches_turn(const Json& params, const std::string& turn_id) {
    const std::string* id = text_at(params, "/turn/id");
    return id != nullptr && *id == turn_id;
}

std::string turn_id_from(const Json& result) {
    const std::string* id = text_at(result, "/turn/id");
    if (id == nullptr) throw Error("turn/start response missing turn id");
    return *id;
}

// Returns normally for an ordinary end and throws otherwise. The "failed" status is tested before
// the "limit" stop reason, so a turn carrying both is reported as a failure. Missing or non-string
// fields are taken as neither.
void handle_turn_completion(const Json& params) {
    const Json* turn = server::json::member(params, "turn");
    const Json* status = turn != nullptr ? server::json::member(*turn, "status") : nullptr;
    const Json* stop_reason = turn != nullptr ? server::json::member(*turn, "stopReason") : nullptr;
    if (status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "failed") {
        // `turn` cannot be null here, because `status` was found inside it.
        const std::string* message = text_at(*turn, "/error/message");
        throw Error(message != nullptr ? *message : "Turn failed");
    }
    if (stop_reason != nullptr && stop_reason->is_string() && stop_reason->get_ref<const std::string&>() == "limit")
        throw LimitError(kLimitReached);
}

Json initialize_params() {
    return server::types::encode(startup::initialize_params({.name = "qarv_programmatic",
                                                             .entrypoint = "programmatic",
                                                             .version = QARV_VERSION,
                                                             .title = "Qarv programmatic CLI",
                                                             .terminal_emulator = terminal_detect::detect()}));
}

Json turn_start_params(const std::string& session_id, const std::string& prompt) {
    server::types::TurnStartParams params;
    params.session_id = session_id;
    params.message.push_back(server::types::ContentBlock::text(prompt));
    params.injected = false;
    return server::types::encode(params);
}

asio::awaitable<void> initialize(Connection& conn) {
    bool failed = false;
    std::string cause;
    try {
        (void)co_await conn.request("initialize", initialize_params());
    } catch (const Error& e) {
        failed = true;
        cause = e.full();
    }
    if (failed) throw Error("initialize", cause);
    // Sent after the request has succeeded; a failed handshake throws above and never announces
    // itself as initialized.
    with_context("initialized", [&] { conn.notify("initialized", Json::object()); });
}

// Returns a copy of the new session's id, since `result` ends with this coroutine. A reply without
// a string id is an error, as the later requests are addressed by it.
asio::awaitable<std::string> start_session(Connection& conn, const headless_options::HeadlessOptions& options,
                                           const std::optional<std::string>& cwd) {
    server::types::SessionStartParams params;
    params.agent_config = agent_config(options, cwd);
    params.history_limit = kHistoryLimit;
    Json result;
    std::optional<std::string> cause;
    try {
        result = co_await conn.request("session/start", server::types::encode(params));
    } catch (const Error& e) {
        cause = e.full();
    }
    if (cause) throw Error("session/start", *cause);
    const std::string* id = text_at(result, "/state/session/id");
    if (id == nullptr) throw Error("session/start response missing session id");
    co_return *id;
}

// Starts the turn, then handles notifications until the completion with this turn's id arrives.
// Completions of other turns are ignored, and so are methods not named below.
asio::awaitable<void> start_turn_and_consume(Connection& conn, const std::string& session_id,
                                             const std::string& prompt, headless_output::Output& output,
                                             std::vector<Notification> buffered) {
    Json result;
    std::optional<std::string> cause;
    try {
        result = co_await conn.request("turn/start", turn_start_params(session_id, prompt));
    } catch (const Error& e) {
        cause = e.full();
    }
    if (cause) throw Error("turn/start", *cause);
    const std::string turn_id = turn_id_from(result);

    // Buffered notifications go first to keep arrival order. With two of them, passes one and two
    // take indexes 0 and 1, and the third pass waits on the connection.
    std::size_t replayed = 0;
    for (;;) {
        std::optional<Notification> next;
        if (replayed < buffered.size()) {
            next = std::move(buffered[replayed++]);
        } else {
            next = co_await conn.next_notification();
        }
        if (!next) throw Error("app-server closed");
        const std::string& method = next->method;
        if (method == "turn/completed") {
            if (matches_turn(next->params, turn_id)) {
                // Throws for a failed or limited turn, so the return below is reached only when
                // the turn ended normally.
                handle_turn_completion(next->params);
                co_return;
            }
        } else if (method == "history/entryAdded" || method == "history/entryUpdated") {
            // An entry is written only when consume_entry hands one back; otherwise the
            // notification has been dealt with and the loop goes on.
            if (auto entry = output.consume_entry(next->params))
                with_context("write streaming entry", [&] { output.emit_entry(*entry); });
        } else if (method == "__server_disconnected") {
            throw Error("app-server closed");
        } else if (method == "__callback_result_failed") {
            throw Error(server::json::to_compact(next->params));
        }
    }
}

// The reference parameters are not copied into the coroutine, so the caller must keep them alive
// until it finishes; run_connected holds them in its own frame.
asio::awaitable<void> run_session(Connection& conn, const headless_options::HeadlessOptions& options,
                                  const std::string& session_id, const std::optional<std::string>& cwd,
                                  std::vector<Notification> buffered,
                                  std::FILE* out) {
    // Shared by the requests below. Each check throws when it is set, so it is empty again
    // whenever the next request begins.
    std::optional<std::string> cause;
    try {
        (void)co_await conn.request("session/ready/wait", session_params(session_id));
    } catch (const Error& e) {
        cause = e.full();
    }
    if (cause) throw Error("session/ready/wait", *cause);

    Json trust;
    try {
        Json params = Json::object();
        // An unknown directory is sent as an explicit null, so the key is present either way.
        params["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
        trust = co_await conn.request("workspace/trust/status", std::move(params));
    } catch (const Error& e) {
        cause = e.full();
    }
    if (cause) throw Error("workspace/trust/status", *cause);
    if (auto warning = headless_trust::warning_from(trust)) {
        console::write_all(stderr, console::outside_text(*warning, console::is_terminal(stderr)) + "\n");
    }

    headless_output::Output output(options.output, out);
    // The flag carries the limit out of the handler, because co_await is not allowed inside a
    // catch block and the history read below needs it.
    bool limit = false;
    try {
        co_await start_turn_and_consume(conn, session_id, options.prompt, output, std::move(buffered));
    } catch (const LimitError&) {
        limit = true;
    }
    if (limit) {
        // Fallback text, kept when the history cannot be read or holds no assistant text. The
        // limit is still thrown either way, so a failed read is logged and does not replace it.
        std::string text = kLimitReached;
        try {
            Json history = co_await headless_history::read_history(conn, session_id);
            if (auto last = headless_output::last_assistant_text(history)) text = std::move(*last);
        } catch (const Error& e) {
            observability::log(observability::Level::Warn, kTarget, "history read after limit failed",
                               {{"err", e.full()}});
        }
        throw LimitError(std::move(text));
    }
    // Streaming wrote its entries during the turn, so the final history read and finalize are for
    // the other formats.
    if (options.output == headless_options::OutputFormat::Streaming) co_return;

    Json history;
    try {
        history = co_await headless_history::read_history(conn, session_id);
    } catch (const Error& e) {
        cause = e.full();
    }
    if (cause) throw Error("session/history/list", *cause);
    with_context("write output", [&] { output.finalize(history); });
}

asio::awaitable<void> stop_created_session(Connection& conn, CreatedSession& created) {
    auto id = created.take();
    if (!id) co_return;
    (void)co_await stop_session(conn, *id);
}

// Returns nothing after a normal run and the signal's number when shutdown won a race; errors are
// thrown.
asio::awaitable<std::optional<int>> run_connected(Connection& conn, headless_options::HeadlessOptions options,
                                                  std::optional<std::string> cwd, ShutdownWait shutdown,
                                                  std::FILE* out) {
    // Lives outside the start phase because, when the signal wins, the race yields no session id;
    // this is then the one place to find it.
    CreatedSession created;
    // The coroutine reaches its captures through this closure, which must therefore outlive it;
    // keep it a named local.
    auto start_phase = [&]() -> asio::awaitable<std::string> {
        co_await initialize(conn);
        std::string id = co_await start_session(conn, options, cwd);
        // Stored as soon as the id is known, so that a signal from here on finds a session to
        // stop.
        created.store(id);
        conn.set_active_session(id);
        co_return id;
    };
    // Every phase races the shutdown signal: the phase's result, or the signal's number.
    enum Outcome : std::size_t { kDone, kSignal };
    auto started = co_await rt::race(start_phase(), shutdown());
    if (started.index() == kSignal) {
        co_await stop_created_session(conn, created);
        co_return std::get<kSignal>(started);
    }
    const std::string session_id = std::get<kDone>(started);

    std::vector<Notification> buffered;
    if (options.worktree) {
        auto settled = co_await rt::race(
            worktree_gate::absorb_until_settled([&conn] { return conn.next_notification(); },
                                                rt::Clock::now() + worktree_gate::settle_timeout()),
            shutdown());
        if (settled.index() == kSignal) {
            co_await stop_created_session(conn, created);
            co_return std::get<kSignal>(settled);
        }
        worktree_gate::SettleResult& settle = std::get<kDone>(settled);
        // The session already exists, so it is stopped before the settle error is thrown. The
        // stop's own outcome is dropped to let the settle error through.
        if (!settle) {
            (void)co_await stop_session(conn, session_id);
            throw Error(settle.error());
        }
        auto& [result, waited] = *settle;
        // No directory means the wait ran out, which is not fatal: the run goes on after a
        // warning.
        if (result.cwd) {
            worktree_gate::print_using(*result.cwd);
        } else {
            observability::log(observability::Level::Warn, kTarget, "worktree settle timed out; continuing");
        }
        // Notifications taken off the connection during the wait would not be delivered again, so
        // the turn loop has to receive them from here.
        buffered = std::move(waited.backlog);
    }

    // The error is held back so the session can be stopped first, which needs a co_await outside
    // the handler.
    std::exception_ptr phase_error;
    std::optional<int> signal;
    try {
        auto phase = co_await rt::race(run_session(conn, options, session_id, cwd, std::move(buffered), out),
                                       shutdown());
        if (phase.index() == kSignal) signal = std::get<kSignal>(phase);
    } catch (const std::exception&) {
        phase_error = std::current_exception();
    }
    std::exception_ptr stop_error;
    StopOutcome stop = co_await stop_session(conn, session_id, &stop_error);
    created.take();
    // The phase error takes precedence over a stop problem, and a stop problem over the signal. A
    // run ending in "Turn failed" whose stop also times out reports "Turn failed"; signal 2
    // followed by a stop timeout throws instead of returning 2.
    if (phase_error) std::rethrow_exception(phase_error);
    if (stop == StopOutcome::TimedOut) throw Error("session/stop timed out");
    if (stop == StopOutcome::Failed) {
        // Rethrown to recover its type: an Error contributes its full chain, other exceptions just
        // their what() text. The Error handler must stay first, or the general one would take
        // both.
        try {
            std::rethrow_exception(stop_error);
        } catch (const Error& e) {
            throw Error("session/stop", e.full());
        } catch (const std::exception& e) {
            throw Error("session/stop", e.what());
        }
    }
    co_return signal;
}

}  // namespace qarv::headless
