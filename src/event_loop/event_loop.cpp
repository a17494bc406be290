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
#include "event_loop/notifications.hpp"
#include "event_loop/suspend.hpp"
#include "observability/log.hpp"
#include "terminal/resync_backend.hpp"
#include "rt/pending.hpp"
#include "rt/race.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"
#include "commands/stress.hpp"
#include "teleport/teleport.hpp"
#include "startup/worktree/worktree_exit_cleanup.hpp"
#include "terminal/osc_out.hpp"

namespace qarv::event_loop {

namespace {

using namespace std::chrono_literals;
using observability::Level;
using server::process::Notification;

constexpr std::string_view kTarget = "qarv_rs::event_loop";
constexpr auto kStopLimit = 2s;

// The seven periodic timers of one steady run, each with its first tick due now.
struct Timers {
    rt::Interval drag{50ms};
    rt::Interval frame{std::chrono::nanoseconds(16'667'000)};
    rt::Interval mascot{160ms};
    rt::Interval loading{100ms};
    rt::Interval blink{500ms};
    rt::Interval voice{50ms};
    rt::Interval narration{150ms};
};

// The loading row animates while something runs that the user waits for.
bool loading_animates(const app::App& a) {
    auto kind = a.session.status.kind();
    const subagents::ChildSession* viewed = subagents::viewed_child(a);
    return kind == app::Status::Kind::Starting || kind == app::Status::Kind::Busy || a.view.command_loading ||
           a.session.compacting || (viewed && subagents::display::is_active(viewed->status)) || teleport::busy(a) ||
           commands::stress::running(a);
}

std::string exit_status_text(const server::child::ExitStatus& status) {
    if (status.code) return fmt::format("exit status: {}", *status.code);
    if (status.signal) return fmt::format("signal: {}", *status.signal);
    return "unknown";
}


}  // namespace

void EventLoop::draw_frame() { helpers::draw_synchronized(terminal->terminal(), *app); }

ReplayOutcome EventLoop::replay_startup(std::vector<startup::StartupEvent> events,
                                        startup::launch::StartupRecorder& recorder) {
    for (auto& event : events) {
        if (auto* missing = std::get_if<startup::StartupEvent::MissingKey>(&event.kind))
            return {ReplayOutcome::MissingKey{std::move(missing->provider), std::move(missing->env_key)}};
        if (event_handler::apply_startup_event(*app, *client, config_tx, std::move(event)))
            return {ReplayOutcome::Quit{}};
    }
    try {
        draw_frame();
    } catch (...) {
        return {ReplayOutcome::Failed{std::current_exception()}};
    }
    recorder.record("first_draw");
    startup::launch::mark_first_draw();
    event_handler::flush_startup_telemetry(*app);
    return {ReplayOutcome::Continue{}};
}

asio::awaitable<EventLoop::Steady> EventLoop::steady() {
    auto ex = co_await asio::this_coro::executor;
    Timers timers;
    keys::LoopState state = keys::LoopState::from_env();
    const bool replay = state.replay;
    const bool settle_busy = state.settle_busy;
    bool file_index_live = true;
    std::optional<Notification> held;
    std::optional<Steady> outcome;
    app::App& a = *app;
    server::process::Client& c = *client;
    tui::Terminal& term = terminal->terminal();
    // Clipboard and pointer-shape sequences go out between the frame's bytes.
    osc_out::set_writer([&term](std::string_view bytes) {
        term.backend().write_raw(bytes);
        term.backend().flush();
    });
    struct WriterReset {
        ~WriterReset() { osc_out::set_writer({}); }
    } writer_reset;

    auto changed = [&] { state.dirty = state.settle_pending = true; };
    // A handler that throws (drawing) ends the loop as a failure.
    auto fail = [&] { outcome = Steady{Steady::Failure{std::current_exception()}}; };

    rt::Pending<void> shutdown(ex, [this] { return signal.wait(); });
    rt::Select sel(ex);

    // 0: the shutdown signal.
    sel.on_ready(shutdown, [&](std::monostate) { outcome = Steady{Steady::Quit{}}; });
    // 1: drag timer.
    const auto drag = sel.on_tick(timers.drag, [&] {
        if (selection::is_auto_scrolling(a)) selection::auto_scroll(a);
        mouse::repeat_track_page(a);
        state.idle_marker_sent = false;
        changed();
    });
    // 2: frame timer.
    const auto frame = sel.on_tick(timers.frame, [&] {
        helpers::FrameFlags flags;
        try {
            flags = helpers::redraw_frame(a, c, sources.file_index_version, term, replay);
        } catch (...) {
            fail();
            return;
        }
        if (flags.paging) timers.frame.reset();
        helpers::replay_marker(a, state, replay, settle_busy, flags.scrolling, flags.paging,
                               flags.completion_waiting, term.backend());
        helpers::after_frame(state, flags);
    });
    // 3: mascot timer.
    sel.on_tick(timers.mascot, [&] {
        if (replay || a.startup_config.disable_welcome_banner_animation) return;
        if (a.view.banner.tick(rt::Clock::now())) state.dirty = true;
    });
    // 4: loading timer.
    sel.on_tick(timers.loading, [&] {
        bool moved = false;
        if (!settle_busy && loading_animates(a)) {
            ++a.loading_frame;
            ++a.view.animation_tick;
            a.view.loading.tick();
            moved = true;
        }
        if (a.agents.spinner_visible) {
            ++a.agents.spinner_frame;
            moved = true;
        }
        if (moved) state.dirty = true;
    });
    // 5: blink timer.
    const auto blink = sel.on_tick(timers.blink, [&] {
        a.view.cursor_visible = !a.view.cursor_visible;
        state.dirty = true;
    });
    // 6: voice timer.
    sel.on_tick(timers.voice, [&] {
        if (!a.recording_active()) return;
        ++a.voice.animation_frame;
        state.dirty = true;
    });
    // 7: narration timer.
    const auto narration = sel.on_tick(timers.narration, [&] {
        ++a.narrator.animation_frame;
        state.dirty = true;
    });
    // 8-11: voice, telemetry, turn summary, start-up events.
    sel.on_recv(sources.voice, [&](voice::VoiceEvent ev) {
        a.apply_voice_event(std::move(ev));
        changed();
    });
    sel.on_recv(sources.telemetry, [&](telemetry::TelemetryEvent ev) {
        if (const auto& id = a.session.id) telemetry::send(ex, c, *id, std::move(ev));
    });
    sel.on_recv(sources.turn_summary, [&](turn_summary::Event ev) {
        turn_summary::apply_event(a.narrator, std::move(ev));
        changed();
    });
    sel.on_recv(sources.startup, [&](startup::StartupEvent ev) {
        if (auto* missing = std::get_if<startup::StartupEvent::MissingKey>(&ev.kind)) {
            outcome = Steady{Steady::MissingKey{std::move(missing->provider), std::move(missing->env_key)}};
            return;
        }
        if (event_handler::apply_startup_event(a, c, config_tx, std::move(ev))) {
            outcome = Steady{Steady::Quit{}};
            return;
        }
        // Keys typed ahead during start-up must not answer the trust question.
        if (a.trust_folders.is_open)
            while (input_rx.try_recv()) {
            }
        changed();
    });
    // 12: the file-index version.
    const auto file_index = sel.on_change(sources.file_index_version, [&](std::optional<std::uint64_t> v) {
        if (!v) {
            file_index_live = false;
            return;
        }
        completion_manager::refresh(a);
        changed();
    });
    // 13: app-server notifications.
    const auto notes = sel.on_recv(sources.notifications, [&](Notification n) {
        notifications::absorb_notification(a, c, sources.notifications, std::move(n), held);
        if (settle_busy) state.idle_marker_sent = false;
        changed();
    });
    // 14: loaded configuration fields.
    sel.on_recv(sources.config, [&](config_fields::Loaded ev) {
        config::apply_loaded(a, std::move(ev));
        changed();
    });
    // 15-19: deadlines.
    const auto theme_preview = sel.on_deadline([&] {
        theme_picker::preview(a);
        changed();
    });
    const auto question_pause = sel.on_deadline([&] {
        question_app::show_pending(a, c);
        changed();
    });
    const auto approval_pause = sel.on_deadline([&] {
        approval::show_pending(a);
        changed();
    });
    const auto feedback_deadline = sel.on_deadline([&] {
        feedback::hide_expired(a);
        state.dirty = true;
    });
    const auto subagent_refresh = sel.on_deadline([&] {
        subagents::view::start_refresh(a, c);
        state.dirty = true;
    });
    // 20-26: feature results.
    sel.on_recv(sources.child_session, [&](subagents::child::Event ev) {
        a.commit_finished(ev.guard);
        subagents::view::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.older_history, [&](older_history::Event ev) {
        a.commit_finished(ev.guard);
        auto applied = older_history::apply_event(a.older_history, a.view.transcript, std::move(ev));
        if (applied.show_failure)
            a.show_toast(std::string(older_history::kFailedNotice), app::ToastLevel::Warning, 3);
        changed();
    });
    sel.on_recv(sources.theme_picker, [&](theme_picker::Event ev) {
        theme_picker::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.model_picker, [&](model_picker::Event ev) {
        model_picker::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.log_level_picker, [&](log_level_picker::Event ev) {
        log_level_picker::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.thinking_picker, [&](thinking_picker::Event ev) {
        thinking_picker::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.agents, [&](agents::Event ev) {
        agents::apply_event(a, c, std::move(ev));
        changed();
    });
    // 27: agent-switch spinner.
    const auto spinner = sel.on_deadline([&] {
        agents::show_switch_spinner(a);
        state.dirty = true;
    });
    // 28-36.
    sel.on_recv(sources.resume_picker, [&](resume_picker::Event ev) {
        a.commit_finished(ev.guard);
        resume_picker::apply_event(a, c, std::move(ev));
        changed();
    });
    sel.on_recv(sources.queue, [&](message_queue::events::QueueEvent ev) {
        a.commit_finished(ev.guard);
        if (auto value = message_queue::events::apply_event(a, c, std::move(ev)))
            feedback::maybe_show(a, c, std::move(*value));
        changed();
    });
    sel.on_recv(sources.approval, [&](approval::Event ev) {
        a.commit_finished(ev.guard);
        approval::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.feedback, [&](feedback::Event ev) {
        feedback::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.paste_image, [&](paste_image::Event ev) {
        a.commit_finished(ev.guard);
        paste_image::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.rewind, [&](rewind::Event ev) {
        rewind::apply_event(a, std::move(ev));
        changed();
    });
    sel.on_recv(sources.mcp, [&](mcp::Event ev) {
        mcp::apply_event(a, c, std::move(ev));
        changed();
    });
    sel.on_recv(sources.mcp_oauth, [&](mcp_oauth::Event ev) {
        mcp_oauth::apply_event(a, c, std::move(ev));
        changed();
    });
    sel.on_recv(sources.connector_auth, [&](connector_auth::Event ev) {
        connector_auth::apply_event(a, c, std::move(ev));
        changed();
    });
    // 37: MCP background refresh.
    const auto mcp_refresh = sel.on_deadline([&] { mcp::refresh::background_refresh(a, c); });
    // 38: slash-command results.
    sel.on_recv(sources.command, [&](commands::event::CommandEvent ev) {
        helpers::apply_command(a, c, std::move(ev));
        changed();
    });
    // 39: terminal input.
    sel.on_recv_or_closed(input_rx, [&](std::optional<tui::Event> ev) {
        const auto effect = state.apply_input(keys::handle_input_event(a, c, config_tx, std::move(ev), replay));
        if (effect.quit) {
            outcome = Steady{Steady::Quit{}};
            return;
        }
        if (effect.restart_blink) timers.blink.reset();
    });
    // 40: the app-server's end.
    const auto closed = sel.on_change(server_closed, [&](std::optional<bool> v) {
        if (notifications::surface_server_close(a, v.value_or(false))) changed();
    });

    while (!outcome) {
        // 1. A pending suspend (Ctrl+Z).
        while (a.suspend_requested && !outcome) {
            a.suspend_requested = false;
            try {
                suspend::suspend_once(a, term, *guard);
                state.dirty = true;
            } catch (...) {
                fail();
            }
        }
        if (outcome) break;
        // 2. The held notification, once the approval backlog has room.
        if (held && a.approval.has_capacity()) {
            held = event_handler::apply_notification(a, c, std::move(*held));
            changed();
        }
        // 3. Guards and deadlines of this turn.
        const auto now = rt::Clock::now();
        sel.set_enabled(drag, selection::is_auto_scrolling(a) || mouse::is_track_paging(a));
        sel.set_enabled(frame, state.dirty);
        sel.set_enabled(blink, !replay && a.view.app_focus);
        sel.set_enabled(narration, !replay && a.narrator.state == turn_summary::NarratorState::Summarizing);
        sel.set_enabled(file_index, file_index_live);
        sel.set_enabled(notes, !held);
        sel.set_deadline(theme_preview, deadlines::theme_preview(a));
        sel.set_deadline(question_pause, question_app::has_pending(a)
                                             ? std::optional(deadlines::question_typing_pause(a, now))
                                             : std::nullopt);
        sel.set_deadline(approval_pause, approval::can_wake(a)
                                             ? std::optional(deadlines::approval_typing_pause(a, now))
                                             : std::nullopt);
        sel.set_deadline(feedback_deadline, deadlines::feedback(a));
        sel.set_deadline(subagent_refresh, deadlines::subagent_refresh(a));
        sel.set_deadline(spinner, deadlines::agent_switch_spinner(a));
        sel.set_deadline(mcp_refresh, a.mcp.open ? deadlines::mcp_refresh(a) : std::nullopt);
        sel.set_enabled(closed, !a.session.server_close_surfaced);
        // 4-5. One arm.
        co_await sel.next();
        // Let the runtime deliver what completed meanwhile (a signal, a timer)
        // before the next turn polls: a source that is always ready would
        // otherwise keep the loop from ever seeing them.
        co_await asio::post(ex, asio::use_awaitable);
    }

    if (held)
        observability::log(Level::Debug, kTarget, "held notification dropped at exit",
                           {{"method", held->method}});
    co_return std::move(*outcome);
}

asio::awaitable<void> stop_session(server::process::Client& client, std::string session_id,
                                   rt::Receiver<telemetry::TelemetryEvent>& telemetry) {
    co_await telemetry::flush(client, session_id, telemetry);
    server::json::Json params = server::json::Json::object();
    params["sessionId"] = std::move(session_id);
    params["reason"] = nullptr;
    std::string method = "session/stop";
    try {
        co_await client.request(std::move(method), std::move(params));
    } catch (const std::exception& e) {
        observability::log(Level::Debug, kTarget, "session/stop failed", {{"err", e.what()}});
    }
}

asio::awaitable<LoopExit::Finished> EventLoop::exit_sequence(std::exception_ptr failure) {
    // 1-3. Stop terminal input and give the terminal back to the shell. The
    // input task has ended before the worktree question reads the terminal.
    input_rx.close();
    co_await input_reader.stop();
    guard.reset();
    terminal::release(terminal->io());

    // 4-6. After a clean quit: the summary and the worktree question.
    std::optional<session_exit::ExitSummary> summary;
    if (!failure) {
        summary = co_await session_exit::exit_summary(*app, *client);
        session_exit::print_session_resume_message(summary);
        co_await worktree_exit::cleanup_on_exit(*app, *client, signal);
    }

    // 7. End the session, bounded by 2 s and by a second shutdown signal.
    if (auto id = app->session.id) {
        auto stop = stop_session(*client, *id, sources.telemetry);
        auto limit = rt::sleep_for(kStopLimit);
        auto second_signal = signal.wait();
        co_await rt::race(std::move(stop), std::move(limit), std::move(second_signal));
    }

    // 8-9. The app-server child: end of input, a grace period, then SIGKILL.
    client->close_stdin();
    if (child) {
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

asio::awaitable<LoopExit> EventLoop::run(std::unique_ptr<EventLoop> loop) {
    Steady steady = co_await loop->steady();
    if (auto* missing = std::get_if<Steady::MissingKey>(&steady.kind))
        co_return LoopExit{LoopExit::Onboard{std::move(loop), std::move(missing->provider), std::move(missing->env_key)}};
    std::exception_ptr failure;
    if (auto* failed = std::get_if<Steady::Failure>(&steady.kind)) failure = failed->error;
    LoopExit::Finished finished = co_await loop->exit_sequence(failure);
    loop.reset();
    co_return LoopExit{std::move(finished)};
}

}  // namespace qarv::event_loop
