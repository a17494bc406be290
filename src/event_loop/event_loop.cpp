/*
 * Carries a terminal session from the replay of start-up events, through a prioritised wait on
 * many event sources, to an orderly exit. The replay applies the events already collected and
 * draws the first frame; the steady loop then lets one source win per turn and runs its handler
 * until a handler sets the outcome. A missing key hands the whole loop object back to the caller,
 * while any other outcome goes through the exit sequence. All stages work on the same app, client
 * and channels, so teardown follows a fixed order: the terminal first, then the session, then the
 * child process.
 */
#include "event_loop/event_loop.hpp"

#include <chrono>
#include <cstdlib>
#include <utility>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "event_loop/event_handler.hpp"
#include "event_loop/deadlines.hpp"
#include "event_loop/helpers.hpp"
#include "event_loop/keys.hpp"
#include "event_loop/steady_loop.hpp"
#include "event_loop/notifications.hpp"
#include "observability/log.hpp"
#include "terminal/resync_backend.hpp"
#include "rt/pending.hpp"
#include "rt/race.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"
#include "server/session_stop.hpp"
#include "startup/worktree/worktree_exit_cleanup.hpp"
#include "terminal/osc_out.hpp"
#include "mcp/browser.hpp"
#include "mcp/mcp.hpp"
#include "transcript/turn_summary.hpp"
#include "event_loop/view.hpp"
#include "approval/approval.hpp"
#include "commands/agents.hpp"
#include "composer/paste_image.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "connector_auth/connector_auth.hpp"
#include "mcp/mcp_oauth.hpp"
#include "observability/feedback.hpp"
#include "question_app/question_app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "selection/selection.hpp"
#include "subagents/view.hpp"

namespace qarv::event_loop {

namespace {

using namespace std::chrono_literals;
using observability::Level;
using server::process::Notification;

constexpr std::string_view kTarget = "qarv_rs::event_loop";
// Covers the telemetry flush and the stop request together, since both run inside the one
// coroutine that is raced against it.
constexpr auto kStopLimit = 2s;

// Tests whether a code is present, not its value, so a code of 0 still gives "exit status: 0". A
// signal is reported only when there is no code.
std::string exit_status_text(const server::child::ExitStatus& status) {
    if (status.code) return fmt::format("exit status: {}", *status.code);
    if (status.signal) return fmt::format("signal: {}", *status.signal);
    return "unknown";
}

// The MCP screen's results. A source that awaits sign-in goes to its sign-in
// screen from here: the connector's screen is built on the MCP screen's parts.
void apply_mcp_event(app::App& app, server::process::Client& client, mcp::Event event) {
    // Read before the call below, because the event is moved into it and its payload can't be
    // relied on afterwards.
    const bool auth_requested = std::holds_alternative<mcp::AuthRequested>(event.payload);
    mcp::apply_event(app, client, std::move(event));
    if (!auth_requested) return;
    // Looked up after the event was applied, so it reflects the state that left behind. Null means
    // no source is waiting and no screen opens.
    const mcp::MCPSourceSummary* source = mcp::browser::awaiting_sign_in(app.mcp);
    if (source == nullptr) return;
    // Copied so the name stays valid even if opening the sign-in screen changes the list the
    // source pointer refers to.
    const std::string name = source->name;
    if (source->kind == mcp::MCPSourceKind::connector) {
        connector_auth::open(app, client, name);
    } else {
        mcp_oauth::open(app, client, name);
    }
}

}  // namespace

void EventLoop::draw_frame() { helpers::draw_synchronized(terminal->terminal(), *app); }

// Applies the events in order and stops at the first that ends the replay. With three events of
// which the second is a missing key, the first has taken effect and the third is discarded with
// the vector. The frame is drawn only once every event has been applied.
ReplayOutcome EventLoop::replay_startup(std::vector<startup::StartupEvent> events,
                                        startup::launch::StartupRecorder& recorder) {
    for (auto& event : events) {
        if (auto* missing = std::get_if<startup::StartupEvent::MissingKey>(&event.kind))
            return {ReplayOutcome::MissingKey{std::move(missing->provider), std::move(missing->env_key)}};
        if (event_handler::apply_startup_event(*app, *client, config_tx, std::move(event)))
            return {ReplayOutcome::Quit{}};
    }
    // A drawing failure becomes an outcome value, so the caller receives it like the other results
    // instead of having to catch it.
    try {
        draw_frame();
    } catch (...) {
        return {ReplayOutcome::Failed{std::current_exception()}};
    }
    // Both first-draw marks come before the flush, which sends nothing until the first draw is
    // recorded.
    recorder.record("first_draw");
    startup::launch::mark_first_draw();
    event_handler::flush_startup_telemetry(*app);
    return {ReplayOutcome::Continue{}};
}

// Each turn recomputes which arms may fire, waits for one, and lets its handler change the state.
// Handlers end the loop by setting the outcome, not by returning a value.
asio::awaitable<EventLoop::Steady> EventLoop::steady() {
    auto ex = co_await asio::this_coro::executor;
    SteadyLoop s(*this, ex);
    app::App& a = s.app;
    tui::Terminal& term = s.term;
    // Clipboard and pointer-shape sequences go out between the frame's bytes.
    osc_out::set_writer([&term](std::string_view bytes) {
        term.backend().write_raw(bytes);
        term.backend().flush();
    });
    // A frame the terminal cannot take at once is held back rather than waited for.
    terminal->hold_back_frames(true);
    // Undoes both settings on every way out, exceptions included. Otherwise the writer would keep
    // a reference to the terminal after this loop, and frames could be held back with no arm left
    // to send the rest. Being declared before the selector, it is destroyed after it.
    struct WriterReset {
        screen::Screen& screen;
        ~WriterReset() {
            osc_out::set_writer({});
            screen.hold_back_frames(false);
        }
    } writer_reset{*terminal};

    // Created once, outside the loop, so a single wait spans all turns. It is declared before the
    // selector that refers to it and therefore outlives it.
    rt::Pending<void> shutdown(ex, [this] { return signal.wait(); });
    rt::Select sel(ex, now);
    using S = SteadyLoop;

    // The arms, polled in this order.
    sel.on_ready(shutdown, s.bind<&S::on_shutdown>());
    // A token is kept only for an arm that is switched, given a deadline or compared with the
    // winner below. The arms without one are not touched again after registration.
    const auto drag = sel.on_tick(s.timers.drag, s.bind<&S::on_drag_tick>());
    const auto frame = sel.on_tick(s.timers.frame, s.bind<&S::on_frame_tick>());
    // While the terminal has not taken a whole frame, this arm stands in for
    // the frame tick: the rest goes out as soon as the terminal reads.
    rt::Writable frames_out(ex, terminal->frame_fd());
    const auto frame_out = sel.on_writable(frames_out, s.bind<&S::on_frame_writable>());
    const auto mascot = sel.on_tick(s.timers.mascot, s.bind<&S::on_mascot_tick>());
    const auto loading = sel.on_tick(s.timers.loading, s.bind<&S::on_loading_tick>());
    const auto blink = sel.on_tick(s.timers.blink, s.bind<&S::on_blink_tick>());
    const auto voice = sel.on_tick(s.timers.voice, s.bind<&S::on_voice_tick>());
    const auto narration = sel.on_tick(s.timers.narration, s.bind<&S::on_narration_tick>());
    sel.on_recv(sources.voice, s.bind<&S::on_voice_event>());
    sel.on_recv(sources.telemetry, s.bind<&S::on_telemetry>());
    sel.on_recv(sources.turn_summary, s.bind<&S::on_turn_summary>());
    sel.on_recv(sources.startup, s.bind<&S::on_startup_event>());
    const auto file_index = sel.on_change(sources.file_index_version, s.bind<&S::on_file_index>());
    const auto file_rankings = sel.on_change(sources.file_rankings, s.bind<&S::on_file_ranking>());
    const auto highlight_ready = sel.on_change(sources.highlight_ready, s.bind<&S::on_highlight_ready>());
    const auto notes = sel.on_recv(sources.notifications, s.bind<&S::on_notification>());
    sel.on_recv(sources.config, s.bind<&S::on_config>());
    const auto theme_preview = sel.on_deadline(s.bind<&S::on_theme_preview>());
    const auto question_pause = sel.on_deadline(s.bind<&S::on_question_pause>());
    const auto approval_pause = sel.on_deadline(s.bind<&S::on_approval_pause>());
    const auto feedback_deadline = sel.on_deadline(s.bind<&S::on_feedback_deadline>());
    const auto subagent_refresh = sel.on_deadline(s.bind<&S::on_subagent_refresh>());
    sel.on_recv(sources.child_session, s.committed(&subagents::view::apply_event));
    sel.on_recv(sources.older_history, s.bind<&S::on_older_history>());
    sel.on_recv(sources.theme_picker, s.applied(&theme_picker::apply_event));
    sel.on_recv(sources.model_picker, s.applied(&model_picker::apply_event));
    sel.on_recv(sources.log_level_picker, s.applied(&log_level_picker::apply_event));
    sel.on_recv(sources.thinking_picker, s.applied(&thinking_picker::apply_event));
    sel.on_recv(sources.agents, s.applied(&agents::apply_event));
    const auto spinner = sel.on_deadline(s.bind<&S::on_agent_switch_spinner>());
    sel.on_recv(sources.resume_picker, s.committed(&resume_picker::apply_event));
    sel.on_recv(sources.queue, s.bind<&S::on_queue>());
    sel.on_recv(sources.approval, s.committed(&approval::apply_event));
    sel.on_recv(sources.feedback, s.applied(&feedback::apply_event));
    sel.on_recv(sources.paste_image, s.committed(&paste_image::apply_event));
    sel.on_recv(sources.rewind, s.applied(&rewind::apply_event));
    sel.on_recv(sources.mcp, s.applied(&apply_mcp_event));
    sel.on_recv(sources.mcp_oauth, s.applied(&mcp_oauth::apply_event));
    sel.on_recv(sources.connector_auth, s.applied(&connector_auth::apply_event));
    const auto mcp_refresh = sel.on_deadline(s.bind<&S::on_mcp_refresh>());
    sel.on_recv(sources.command, s.bind<&S::on_command>());
    const auto input = sel.on_recv_or_closed(input_rx, s.bind<&S::on_input>());
    // Polled last, so results already waiting in the enabled arms above are handled before the
    // closing of the server is.
    const auto closed = sel.on_change(server_closed, s.bind<&S::on_server_closed>());

    // Whether a notification batch was applied since the last terminal input.
    bool notes_since_input = false;
    while (!s.outcome) {
        // 1-2. A pending suspend, then the held notification.
        s.before_turn();
        // The step above may already have set the outcome. Without this check the loop would wait
        // for one more event before ending, and that event might not come soon.
        if (s.outcome) break;
        // 3. Guards and deadlines of this turn.
        const auto at = s.now();
        const ArmedTimers armed = s.arm_timers();
        sel.set_enabled(drag, armed.drag);
        // Read once so the two frame arms exclude each other: while output is held, the tick is
        // off and the writable arm is on; otherwise the writable arm is off and the tick follows
        // its timer.
        const bool held = term.backend().held();
        sel.set_enabled(frame, armed.frame && !held);
        sel.set_enabled(frame_out, held);
        sel.set_enabled(mascot, armed.mascot);
        sel.set_enabled(loading, armed.loading);
        sel.set_enabled(blink, armed.blink);
        sel.set_enabled(voice, armed.voice);
        sel.set_enabled(narration, armed.narration);
        sel.set_enabled(file_index, s.file_index_live);
        sel.set_enabled(file_rankings, s.file_rankings_live);
        sel.set_enabled(highlight_ready, s.highlight_live);
        // A steady stream of notifications (a busy app-server, "/stress") would
        // keep the lower arms, and so every key, waiting for good: after a batch,
        // the keys waiting then go first.
        sel.set_enabled(notes, !s.held && !(notes_since_input && input_rx.size() > 0));
        // Deadlines are derived afresh each turn because the last handler may have moved or
        // removed them; an empty one leaves its arm without a wake-up.
        sel.set_deadline(theme_preview, deadlines::theme_preview(a));
        sel.set_deadline(question_pause, question_app::has_pending(a)
                                             ? std::optional(deadlines::question_typing_pause(a, at))
                                             : std::nullopt);
        sel.set_deadline(approval_pause, approval::can_wake(a)
                                             ? std::optional(deadlines::approval_typing_pause(a, at))
                                             : std::nullopt);
        sel.set_deadline(feedback_deadline, deadlines::feedback(a));
        sel.set_deadline(subagent_refresh, deadlines::subagent_refresh(a));
        sel.set_deadline(spinner, deadlines::agent_switch_spinner(a));
        sel.set_deadline(mcp_refresh, a.mcp->open ? deadlines::mcp_refresh(a) : std::nullopt);
        // Switched off once the closing has been shown, so it isn't surfaced again on later turns.
        sel.set_enabled(closed, !a.session.server_close_surfaced);
        // 4-5. One arm.
        const auto won = co_await sel.next();
        // Suppose a batch is applied while three keys wait. The notification arm is then off, and
        // if each input win takes one key, it reopens after the third, when the queue is empty and
        // the flag clears. With no keys waiting the flag alone blocks nothing.
        if (won == notes) notes_since_input = true;
        if (won == input && input_rx.size() == 0) notes_since_input = false;
        // Let the runtime deliver what completed meanwhile (a signal, a timer)
        // before the next turn polls: a source that is always ready would
        // otherwise keep the loop from ever seeing them.
        co_await asio::post(ex, asio::use_awaitable);
    }

    if (s.held)
        observability::log(Level::Debug, kTarget, "held notification dropped at exit",
                           {{"method", s.held->method}});
    // The outcome is present here, since both the loop condition and the early break require it.
    co_return std::move(*s.outcome);
}

// The id is taken by value, so it lives in the coroutine's frame; the client and the telemetry
// receiver are references and must outlive it. Telemetry is flushed first, while the session has
// not yet been told to stop.
asio::awaitable<void> stop_session(server::process::Client& client, std::string session_id,
                                   rt::Receiver<telemetry::TelemetryEvent>& telemetry) {
    co_await telemetry::flush(client, session_id, telemetry);
    // The id is moved only now, because the flush above still needed it.
    auto params = server::types::encode(server::types::SessionStopParams{std::move(session_id), true});
    std::string method = "session/stop";
    // A failed request is only logged, so the remaining exit steps still run.
    try {
        co_await client.request(std::move(method), std::move(params));
    } catch (const std::exception& e) {
        observability::log(Level::Debug, kTarget, "session/stop failed", {{"err", e.what()}});
    }
}

// A null failure means a clean quit. A failure skips only the summary and the worktree question;
// the session and the child are still ended, and the error is returned in the result rather than
// rethrown.
asio::awaitable<LoopExit::Finished> EventLoop::exit_sequence(std::exception_ptr failure) {
    // 1-3. Stop terminal input and give the terminal back to the shell. The
    // input task has ended before the worktree question reads the terminal.
    input_rx.close();
    co_await input_reader.stop();
    // Released before anything is printed, so the summary and the question appear on a terminal
    // already handed back.
    guard.reset();
    terminal::release(terminal->io());

    // 4-6. After a clean quit: the summary and the worktree question.
    std::optional<exit_summary::ExitSummary> summary;
    if (!failure) {
        // Runs before the session is stopped and the server's input is closed, because both this
        // and the worktree cleanup work through the client.
        summary = co_await exit_summary::collect(*app, *client);
        if (print_summary) print_summary(*summary);
        co_await worktree_exit::cleanup_on_exit(*app, *client, signal);
    }

    // 7. End the session, bounded by 2 s and by a second shutdown signal.
    if (auto id = app->session.id) {
        auto stop = stop_session(*client, *id, sources.telemetry);
        auto limit = rt::sleep_for(kStopLimit);
        auto second_signal = signal.wait();
        // The first of the three to finish ends the wait: a stop answered after 0.3 s ends it
        // there, while one that hangs is given up at 2 s, or sooner on a signal.
        co_await rt::race(std::move(stop), std::move(limit), std::move(second_signal));
    }

    // 8-9. The app-server child: end of input, a grace period, then SIGKILL.
    client->close_stdin();
    if (child) {
        // Moving from the optional leaves it engaged with an emptied handle, so it is reset
        // explicitly and the wait becomes the sole owner.
        server::child::ChildHandle handle = std::move(*child);
        child.reset();
        auto status = co_await server::child::ChildHandle::wait_with_grace(std::move(handle));
        if (status)
            observability::log(Level::Debug, kTarget, fmt::format("app-server reaped: {}", exit_status_text(*status)));
        else
            observability::log(Level::Debug, kTarget, "app-server SIGKILLed after grace");
    }
    co_return LoopExit::Finished{failure, std::move(summary)};
}

// Owns the loop through its parameter, which keeps it alive across every suspension. For a missing
// key that ownership moves into the result and the exit sequence is skipped, leaving the terminal,
// session and child as they were.
asio::awaitable<LoopExit> EventLoop::run(std::unique_ptr<EventLoop> loop) {
    Steady steady = co_await loop->steady();
    if (auto* missing = std::get_if<Steady::MissingKey>(&steady.kind))
        co_return LoopExit{LoopExit::Onboard{std::move(loop), std::move(missing->provider), std::move(missing->env_key)}};
    std::exception_ptr failure;
    if (auto* failed = std::get_if<Steady::Failure>(&steady.kind)) failure = failed->error;
    LoopExit::Finished finished = co_await loop->exit_sequence(failure);
    // Destroys the loop before the result is delivered, instead of leaving it until the
    // coroutine's frame goes. The result holds its own values and needs nothing from it.
    loop.reset();
    co_return LoopExit{std::move(finished)};
}

}  // namespace qarv::event_loop
