/*
 * Runs the steady part of the event loop as a set of handlers that share one SteadyLoop. Before a
 * turn, before_turn deals with a pending suspend and a held notification, and arm_timers picks the
 * timers that have work. A handler then applies its event to the app and sets state.dirty, which
 * arms the frame timer, and on_frame_tick does the drawing. Results that the idle marker waits for
 * go through changed(), while purely visual ticks set the dirty flag alone. Setting outcome ends
 * the run with a quit, a missing key or a failure.
 */
#include "event_loop/steady_loop.hpp"

#include "event_loop/event_handler.hpp"
#include "event_loop/helpers.hpp"
#include "event_loop/notifications.hpp"
#include "event_loop/suspend.hpp"
#include "commands/stress.hpp"
#include "mcp/refresh.hpp"
#include "mouse/mouse.hpp"
#include "selection/selection.hpp"
#include "teleport/teleport.hpp"
#include "commands/agents.hpp"
#include "approval/approval.hpp"
#include "transcript/turn_summary.hpp"
#include "transcript/older_history.hpp"
#include "utils/startup_cache.hpp"
#include "subagents/subagents.hpp"
#include "startup/trust_folders.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"
#include "config/config.hpp"
#include "config/theme_picker.hpp"
#include "observability/feedback.hpp"
#include "question_app/question_app.hpp"

namespace qarv::event_loop {

using namespace std::chrono_literals;

// The frame period of 16,667,000 ns gives about 60 frames a second. All seven intervals count from
// the same start.
Timers::Timers(rt::Clock::time_point start)
    : drag(50ms, start),
      frame(std::chrono::nanoseconds(16'667'000), start),
      mascot(160ms, start),
      loading(100ms, start),
      blink(500ms, start),
      voice(50ms, start),
      narration(150ms, start) {}

// Both armed_timers and on_loading_tick ask this, so the timer is armed on the same condition that
// lets its tick advance the row. The viewed child may be null, hence the test before its status is
// read.
bool loading_animates(const app::App& app) {
    auto kind = app.session.status.kind();
    const subagents::PublicChildSession* viewed = app.subagents->viewed_child();
    return kind == app::Status::Kind::Starting || kind == app::Status::Kind::Busy || app.view->command_loading ||
           app.session.compacting || (viewed && subagents::display::is_active(viewed->status)) || teleport::busy(app) ||
           commands::stress::running(app);
}

// The members are built in declaration order, and replay and settle_busy are read from state, so
// state must stay declared ahead of them. The references point into what the loop object holds,
// which must outlive this one.
SteadyLoop::SteadyLoop(EventLoop& l, asio::any_io_executor executor)
    : loop(l),
      ex(std::move(executor)),
      app(*l.app),
      client(*l.client),
      term(l.terminal->terminal()),
      timers(rt::now_of(l.now)),
      state(keys::LoopState::from_env()),
      replay(state.replay),
      settle_busy(state.settle_busy) {}

void SteadyLoop::before_turn() {
    while (app.suspend_requested && !outcome) {
        // Cleared before the call, so a request made while suspended is seen by the while
        // condition and served in another round.
        app.suspend_requested = false;
        try {
            suspend::suspend_once(app, term, *loop.guard);
            state.dirty = true;
        } catch (...) {
            // Must be called inside the catch block: fail() stores std::current_exception(), which
            // is null outside one. The outcome it sets also ends the while loop.
            fail();
        }
    }
    if (outcome) return;
    if (held && app.approval->has_capacity()) {
        // What the call hands back takes the place of the held notification, so the slot can stay
        // filled for a later turn.
        held = event_handler::apply_notification(app, client, std::move(*held));
        subagents::list::settle(app);
        changed();
    }
}

ArmedTimers SteadyLoop::armed_timers() const {
    ArmedTimers a;
    a.drag = ui::selection::state::is_auto_scrolling(*app.selection) || mouse::is_track_paging(app);
    a.frame = state.dirty;
    a.mascot = !replay && !app.startup_config->disable_welcome_banner_animation && app.view->mascot_shown;
    // settle_busy silences the loading row only; a visible agents spinner still arms the timer.
    a.loading = (!settle_busy && loading_animates(app)) || app.agents->spinner_visible;
    a.blink = !replay && app.view->app_focus;
    a.voice = app.recording_active();
    a.narration = !replay && app.narrator->state == turn_summary::NarratorState::Summarizing;
    return a;
}

ArmedTimers SteadyLoop::arm_timers() {
    const ArmedTimers next = armed_timers();
    const auto at = now();
    // Comparing with the previous turn's set finds the timers that were idle and are wanted again.
    if (next.mascot && !armed.mascot) catch_up_mascot();
    if (next.loading && !armed.loading) timers.loading.skip_until(at);
    if (next.voice && !armed.voice) timers.voice.skip_until(at);
    if (const auto& rest = app.view->banner.mascot().paused_until()) timers.mascot.skip_until(*rest);
    // Stored last because catch_up_mascot returns at once when armed.mascot is set; assigning
    // earlier would drop the mascot's missed ticks.
    armed = next;
    return next;
}

void SteadyLoop::catch_up_mascot() {
    // While the timer is armed, on_mascot_tick advances the banner, so there is nothing to catch
    // up.
    if (armed.mascot || replay || app.startup_config->disable_welcome_banner_animation) return;
    auto& banner = app.view->banner;
    const auto at = now();
    // Each pass moves the timer forward, which ends the loop. With a tick due at 160 ms, no rest
    // and the clock at 500 ms, the passes apply 160, 320 and 480, and 640 lies in the future.
    while (timers.mascot.next() <= at) {
        const auto due = timers.mascot.next();
        // Ticks that fall inside a rest are dropped. The condition is then tested again, since the
        // rest may end later than now.
        if (const auto& rest = banner.mascot().paused_until(); rest && due < *rest) {
            timers.mascot.skip_until(*rest);
            continue;
        }
        // The due time is passed instead of the current time, so one missed tick is consumed per
        // pass and the banner sees the moment it belonged to.
        timers.mascot.poll_tick(due);
        if (banner.tick(due)) state.dirty = true;
    }
}

void SteadyLoop::on_shutdown(std::monostate) { outcome = EventLoop::Steady{EventLoop::Steady::Quit{}}; }

void SteadyLoop::on_drag_tick() {
    // The timer is also armed for track paging alone, so auto-scrolling has to be tested again
    // here.
    if (ui::selection::state::is_auto_scrolling(*app.selection)) selection::auto_scroll(app);
    mouse::repeat_track_page(app);
    state.idle_marker_sent = false;
    changed();
}

void SteadyLoop::on_frame_tick() {
    // Brings the banner up to date before drawing, as its timer may have been disarmed while its
    // rows were off screen.
    catch_up_mascot();
    helpers::FrameFlags flags;
    try {
        // The terminal has not taken the last frame yet: this one waits and the
        // screen stays dirty (the frame's rest goes out in on_frame_writable).
        if (term.backend().pending()) return;
        flags = helpers::redraw_frame(app, client, loop.sources.file_index_version, term, replay);
    } catch (...) {
        fail();
        return;
    }
    // The clock is read after the draw, so the interval restarts from the end of this frame.
    if (flags.paging) timers.frame.reset(now());
    helpers::replay_marker(app, state, replay, settle_busy, flags.scrolling, flags.paging,
                           flags.completion_waiting || flags.background_waiting, term.backend());
    helpers::after_frame(state, flags);
}

// Calls pending() for its effect on the held frame and ignores the answer, because on_frame_tick
// asks again before it draws.
void SteadyLoop::on_frame_writable() {
    try {
        // Once it is all out, the frame tick is armed again; a tick missed
        // meanwhile fires at once.
        (void)term.backend().pending();
    } catch (...) {
        fail();
    }
}

void SteadyLoop::on_mascot_tick() {
    if (replay || app.startup_config->disable_welcome_banner_animation) return;
    if (app.view->banner.tick(now())) state.dirty = true;
}

// Two independent animations share this timer. Each advances only under its own condition, and a
// tick that moves neither causes no redraw.
void SteadyLoop::on_loading_tick() {
    bool moved = false;
    if (!settle_busy && loading_animates(app)) {
        ++app.loading_frame;
        ++app.view->animation_tick;
        app.view->loading.tick();
        moved = true;
    }
    if (app.agents->spinner_visible) {
        ++app.agents->spinner_frame;
        moved = true;
    }
    if (moved) state.dirty = true;
}

void SteadyLoop::on_blink_tick() {
    app.view->cursor_visible = !app.view->cursor_visible;
    // Sets the dirty flag without settle_pending: a blinking cursor is not a change that the idle
    // marker waits for.
    state.dirty = true;
}

void SteadyLoop::on_voice_tick() {
    if (!app.recording_active()) return;
    ++app.voice->animation_frame;
    state.dirty = true;
}

// Has no check of its own and relies on armed_timers arming it only while the narrator is
// summarizing.
void SteadyLoop::on_narration_tick() {
    ++app.narrator->animation_frame;
    state.dirty = true;
}

void SteadyLoop::on_voice_event(voice::VoiceEvent ev) {
    app.apply_voice_event(std::move(ev));
    changed();
}

void SteadyLoop::on_telemetry(telemetry::TelemetryEvent ev) {
    // Events that arrive before the session has an id are dropped. Nothing on screen depends on
    // them, so no redraw is asked for.
    if (const auto& id = app.session.id) telemetry::send(ex, client, *id, std::move(ev));
}

void SteadyLoop::on_turn_summary(turn_summary::Event ev) {
    turn_summary::apply_event(app.narrator, std::move(ev));
    changed();
}

void SteadyLoop::on_startup_event(startup::StartupEvent ev) {
    // Returns before the event is applied, because its strings have been moved into the outcome.
    if (auto* missing = std::get_if<startup::StartupEvent::MissingKey>(&ev.kind)) {
        outcome = EventLoop::Steady{
            EventLoop::Steady::MissingKey{std::move(missing->provider), std::move(missing->env_key)}};
        return;
    }
    if (event_handler::apply_startup_event(app, client, loop.config_tx, std::move(ev))) {
        outcome = EventLoop::Steady{EventLoop::Steady::Quit{}};
        return;
    }
    // Keys typed ahead during start-up must not answer the trust question.
    if (app.trust_folders->is_open)
        while (loop.input_rx.try_recv()) {
        }
    changed();
}

void SteadyLoop::on_file_index(std::optional<std::uint64_t> version) {
    // An empty value marks the source as no longer live and changes nothing on screen. The
    // rankings and highlight handlers follow the same pattern.
    if (!version) {
        file_index_live = false;
        return;
    }
    completion_manager::refresh(app);
    changed();
}

void SteadyLoop::on_file_ranking(std::optional<utils::file_index::Ranking> ranking) {
    if (!ranking) {
        file_rankings_live = false;
        return;
    }
    completion_manager::apply_ranking(app, ranking->serial, std::move(ranking->mentions));
    changed();
}

// A grammar finished compiling: what was drawn plain for want of it is drawn again.
void SteadyLoop::on_highlight_ready(std::optional<std::uint64_t> compiles) {
    if (!compiles) {
        highlight_live = false;
        return;
    }
    changed();
}

void SteadyLoop::on_notification(Notification n) {
    // The held slot is passed along so that a notification can be parked there; before_turn
    // applies it once approvals have capacity.
    notifications::absorb_notification(app, client, loop.sources.notifications, std::move(n), held);
    if (settle_busy) state.idle_marker_sent = false;
    changed();
}

void SteadyLoop::on_config(config_fields::Loaded ev) {
    config::apply_loaded(app, std::move(ev));
    changed();
}

void SteadyLoop::on_theme_preview() {
    theme_picker::preview(app);
    changed();
}

void SteadyLoop::on_question_pause() {
    question_app::show_pending(app, client);
    changed();
}

void SteadyLoop::on_approval_pause() {
    approval::show_pending(app);
    changed();
}

void SteadyLoop::on_feedback_deadline() {
    feedback::hide_expired(app);
    state.dirty = true;
}

void SteadyLoop::on_subagent_refresh() {
    subagents::view::start_refresh(app, client);
    state.dirty = true;
}

void SteadyLoop::on_agent_switch_spinner() {
    agents::show_switch_spinner(app);
    state.dirty = true;
}

// Leaves the dirty flag alone, so this deadline by itself leads to no frame.
void SteadyLoop::on_mcp_refresh() { mcp::refresh::background_refresh(app, client); }

void SteadyLoop::on_older_history(older_history::Event ev) {
    // The guard is read here, before the event is moved into apply_event.
    app.commit_finished(ev.guard);
    auto applied = older_history::apply_event(app.older_history, app.view->transcript, std::move(ev));
    if (applied.show_failure)
        app.show_toast(std::string(older_history::kFailedNotice), app::ToastLevel::Warning, 3);
    // A page that added nothing leaves the layout, the anchor and a drag in progress untouched.
    if (applied.result.added > 0) {
        // The page is laid out from its newest end over the next frames; the
        // offset from the bottom keeps the rows in view where they were.
        app.view->cache.start_older_history(applied.result.added);
        app.view->anchor.reset();
        ui::selection::state::cancel_drag(*app.selection);
        app.expand_rebuilt_tools();
    }
    changed();
}

void SteadyLoop::on_queue(message_queue::events::QueueEvent ev) {
    app.commit_finished(ev.guard);
    // Only an event that yields a value gives feedback a chance to show.
    if (auto value = message_queue::events::apply_event(app, client, std::move(ev)))
        feedback::maybe_show(app, client, std::move(*value));
    changed();
}

void SteadyLoop::on_command(commands::event::CommandEvent ev) {
    helpers::apply_command(app, client, std::move(ev));
    changed();
}

void SteadyLoop::on_input(std::optional<tui::Event> ev) {
    // apply_input works on the state that holds the dirty flag, so this handler does not call
    // changed() itself.
    const auto effect = state.apply_input(keys::handle_input_event(app, client, loop.config_tx, std::move(ev), replay));
    if (effect.quit) {
        outcome = EventLoop::Steady{EventLoop::Steady::Quit{}};
        return;
    }
    if (effect.restart_blink) timers.blink.reset(now());
}

void SteadyLoop::on_server_closed(std::optional<bool> closed) {
    // An empty value counts as false, and the screen is marked only when the close was surfaced.
    if (notifications::surface_server_close(app, closed.value_or(false))) changed();
}

}  // namespace qarv::event_loop
