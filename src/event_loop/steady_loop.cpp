#include "event_loop/steady_loop.hpp"

#include "event_loop/event_handler.hpp"
#include "event_loop/helpers.hpp"
#include "event_loop/notifications.hpp"
#include "event_loop/suspend.hpp"
#include "commands/stress.hpp"
#include "mcp/refresh.hpp"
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

Timers::Timers(rt::Clock::time_point start)
    : drag(50ms, start),
      frame(std::chrono::nanoseconds(16'667'000), start),
      mascot(160ms, start),
      loading(100ms, start),
      blink(500ms, start),
      voice(50ms, start),
      narration(150ms, start) {}

bool loading_animates(const app::App& a) {
    auto kind = a.session.status.kind();
    const subagents::PublicChildSession* viewed = a.subagents->viewed_child();
    return kind == app::Status::Kind::Starting || kind == app::Status::Kind::Busy || a.view->command_loading ||
           a.session.compacting || (viewed && subagents::display::is_active(viewed->status)) || teleport::busy(a) ||
           commands::stress::running(a);
}

SteadyLoop::SteadyLoop(EventLoop& l, asio::any_io_executor executor)
    : loop(l),
      ex(std::move(executor)),
      a(*l.app),
      c(*l.client),
      term(l.terminal->terminal()),
      timers(rt::now_of(l.now)),
      state(keys::LoopState::from_env()),
      replay(state.replay),
      settle_busy(state.settle_busy) {}

void SteadyLoop::before_turn() {
    while (a.suspend_requested && !outcome) {
        a.suspend_requested = false;
        try {
            suspend::suspend_once(a, term, *loop.guard);
            state.dirty = true;
        } catch (...) {
            fail();
        }
    }
    if (outcome) return;
    if (held && a.approval->has_capacity()) {
        held = event_handler::apply_notification(a, c, std::move(*held));
        changed();
    }
}

void SteadyLoop::on_shutdown(std::monostate) { outcome = EventLoop::Steady{EventLoop::Steady::Quit{}}; }

void SteadyLoop::on_drag_tick() {
    if (selection::is_auto_scrolling(a)) selection::auto_scroll(a);
    mouse::repeat_track_page(a);
    state.idle_marker_sent = false;
    changed();
}

void SteadyLoop::on_frame_tick() {
    helpers::FrameFlags flags;
    try {
        flags = helpers::redraw_frame(a, c, loop.sources.file_index_version, term, replay);
    } catch (...) {
        fail();
        return;
    }
    if (flags.paging) timers.frame.reset(now());
    helpers::replay_marker(a, state, replay, settle_busy, flags.scrolling, flags.paging, flags.completion_waiting,
                           term.backend());
    helpers::after_frame(state, flags);
}

void SteadyLoop::on_mascot_tick() {
    if (replay || a.startup_config->disable_welcome_banner_animation) return;
    if (a.view->banner.tick(now())) state.dirty = true;
}

void SteadyLoop::on_loading_tick() {
    bool moved = false;
    if (!settle_busy && loading_animates(a)) {
        ++a.loading_frame;
        ++a.view->animation_tick;
        a.view->loading.tick();
        moved = true;
    }
    if (a.agents->spinner_visible) {
        ++a.agents->spinner_frame;
        moved = true;
    }
    if (moved) state.dirty = true;
}

void SteadyLoop::on_blink_tick() {
    a.view->cursor_visible = !a.view->cursor_visible;
    state.dirty = true;
}

void SteadyLoop::on_voice_tick() {
    if (!a.recording_active()) return;
    ++a.voice->animation_frame;
    state.dirty = true;
}

void SteadyLoop::on_narration_tick() {
    ++a.narrator->animation_frame;
    state.dirty = true;
}

void SteadyLoop::on_voice_event(voice::VoiceEvent ev) {
    a.apply_voice_event(std::move(ev));
    changed();
}

void SteadyLoop::on_telemetry(telemetry::TelemetryEvent ev) {
    if (const auto& id = a.session.id) telemetry::send(ex, c, *id, std::move(ev));
}

void SteadyLoop::on_turn_summary(turn_summary::Event ev) {
    turn_summary::apply_event(a.narrator, std::move(ev));
    changed();
}

void SteadyLoop::on_startup_event(startup::StartupEvent ev) {
    if (auto* missing = std::get_if<startup::StartupEvent::MissingKey>(&ev.kind)) {
        outcome = EventLoop::Steady{
            EventLoop::Steady::MissingKey{std::move(missing->provider), std::move(missing->env_key)}};
        return;
    }
    if (event_handler::apply_startup_event(a, c, loop.config_tx, std::move(ev))) {
        outcome = EventLoop::Steady{EventLoop::Steady::Quit{}};
        return;
    }
    // Keys typed ahead during start-up must not answer the trust question.
    if (a.trust_folders->is_open)
        while (loop.input_rx.try_recv()) {
        }
    changed();
}

void SteadyLoop::on_file_index(std::optional<std::uint64_t> version) {
    if (!version) {
        file_index_live = false;
        return;
    }
    completion_manager::refresh(a);
    changed();
}

void SteadyLoop::on_notification(Notification n) {
    notifications::absorb_notification(a, c, loop.sources.notifications, std::move(n), held);
    if (settle_busy) state.idle_marker_sent = false;
    changed();
}

void SteadyLoop::on_config(config_fields::Loaded ev) {
    config::apply_loaded(a, std::move(ev));
    changed();
}

void SteadyLoop::on_theme_preview() {
    theme_picker::preview(a);
    changed();
}

void SteadyLoop::on_question_pause() {
    question_app::show_pending(a, c);
    changed();
}

void SteadyLoop::on_approval_pause() {
    approval::show_pending(a);
    changed();
}

void SteadyLoop::on_feedback_deadline() {
    feedback::hide_expired(a);
    state.dirty = true;
}

void SteadyLoop::on_subagent_refresh() {
    subagents::view::start_refresh(a, c);
    state.dirty = true;
}

void SteadyLoop::on_agent_switch_spinner() {
    agents::show_switch_spinner(a);
    state.dirty = true;
}

void SteadyLoop::on_mcp_refresh() { mcp::refresh::background_refresh(a, c); }

void SteadyLoop::on_older_history(older_history::Event ev) {
    a.commit_finished(ev.guard);
    auto applied = older_history::apply_event(a.older_history, a.view->transcript, std::move(ev));
    if (applied.show_failure)
        a.show_toast(std::string(older_history::kFailedNotice), app::ToastLevel::Warning, 3);
    if (applied.result.added > 0) {
        // The page is laid out from its newest end over the next frames; the
        // offset from the bottom keeps the rows in view where they were.
        a.view->cache.start_older_history(applied.result.added);
        a.view->anchor.reset();
        selection::cancel_drag(a);
        a.expand_rebuilt_tools();
    }
    changed();
}

void SteadyLoop::on_queue(message_queue::events::QueueEvent ev) {
    a.commit_finished(ev.guard);
    if (auto value = message_queue::events::apply_event(a, c, std::move(ev)))
        feedback::maybe_show(a, c, std::move(*value));
    changed();
}

void SteadyLoop::on_command(commands::event::CommandEvent ev) {
    helpers::apply_command(a, c, std::move(ev));
    changed();
}

void SteadyLoop::on_input(std::optional<tui::Event> ev) {
    const auto effect = state.apply_input(keys::handle_input_event(a, c, loop.config_tx, std::move(ev), replay));
    if (effect.quit) {
        outcome = EventLoop::Steady{EventLoop::Steady::Quit{}};
        return;
    }
    if (effect.restart_blink) timers.blink.reset(now());
}

void SteadyLoop::on_server_closed(std::optional<bool> closed) {
    if (notifications::surface_server_close(a, closed.value_or(false))) changed();
}

}  // namespace qarv::event_loop
