// The steady part's state and one named handler per arm of its select.
//
//   SteadyLoop s(loop, ex);
//   sel.on_tick(s.timers.frame, s.bind<&SteadyLoop::on_frame_tick>());
//   ...
//   while (!s.outcome) { s.before_turn(); /* guards */; co_await sel.next(); }
//
// Handlers only change the application state and mark the screen dirty; a
// handler that ends the loop sets `outcome`. Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>

#include "event_loop/event_loop.hpp"
#include "event_loop/keys.hpp"
#include "rt/select.hpp"
#include "rt/time.hpp"
#include "transcript/older_history.hpp"
#include "transcript/turn_summary.hpp"

namespace qarv::event_loop {

// The seven periodic timers of one steady run, each with its first tick due at `start`.
struct Timers {
    explicit Timers(rt::Clock::time_point start);
    rt::Interval drag;
    rt::Interval frame;
    rt::Interval mascot;
    rt::Interval loading;
    rt::Interval blink;
    rt::Interval voice;
    rt::Interval narration;
};

// Which of the seven timers have work this turn. A timer without any is not
// armed: an idle loop sleeps on its channels and the cursor blink alone.
struct ArmedTimers {
    bool drag = false;
    bool frame = false;
    bool mascot = false;
    bool loading = false;
    bool blink = false;
    bool voice = false;
    bool narration = false;
};

// The loading row animates while something runs that the user waits for.
bool loading_animates(const app::App& app);

struct SteadyLoop {
    using Notification = server::process::Notification;

    SteadyLoop(EventLoop& loop, asio::any_io_executor ex);

    // A handler for a select arm that calls member `M` with what the arm hands over.
    template <auto M>
    auto bind() {
        return [this](auto&&... args) { (this->*M)(std::forward<decltype(args)>(args)...); };
    }

    // A handler for a feature whose results only need applying: `apply` takes the
    // state (and the client) and the event, then the screen is marked changed.
    // `committed` first settles the in-flight count the event's guard holds.
    template <typename E>
    auto applied(void (*apply)(app::App&, E)) {
        return [this, apply](E ev) { finish(apply, false, std::move(ev)); };
    }
    template <typename E>
    auto applied(void (*apply)(app::App&, server::process::Client&, E)) {
        return [this, apply](E ev) { finish(apply, false, std::move(ev)); };
    }
    template <typename E>
    auto committed(void (*apply)(app::App&, E)) {
        return [this, apply](E ev) { finish(apply, true, std::move(ev)); };
    }
    template <typename E>
    auto committed(void (*apply)(app::App&, server::process::Client&, E)) {
        return [this, apply](E ev) { finish(apply, true, std::move(ev)); };
    }

    // The loop's clock (the steady clock unless the loop object has its own).
    rt::Clock::time_point now() const { return rt::now_of(loop.now); }

    // Before each turn: a pending suspend, then the held notification once the
    // approval backlog has room.
    void before_turn();

    // The timers with work now.
    ArmedTimers armed_timers() const;
    // armed_timers() for this turn's guards. The loading and voice timers come
    // back on the schedule they would have kept ticking idly (the ticks missed
    // while disarmed are dropped, not fired at once); the mascot's missed ticks
    // are caught up, and its timer sleeps through its rests between cycles.
    ArmedTimers arm_timers();
    // The mascot's ticks missed while its timer was not armed (its rows off
    // screen), applied at their times: it shows what it would have shown.
    void catch_up_mascot();

    // Timers.
    void on_shutdown(std::monostate);
    void on_drag_tick();
    void on_frame_tick();
    // The terminal takes more of a held frame.
    void on_frame_writable();
    void on_mascot_tick();
    void on_loading_tick();
    void on_blink_tick();
    void on_voice_tick();
    void on_narration_tick();
    // Channels of the loop itself.
    void on_voice_event(voice::VoiceEvent ev);
    void on_telemetry(telemetry::TelemetryEvent ev);
    void on_turn_summary(turn_summary::Event ev);
    void on_startup_event(startup::StartupEvent ev);
    void on_file_index(std::optional<std::uint64_t> version);
    void on_file_ranking(std::optional<utils::file_index::Ranking> ranking);
    void on_highlight_ready(std::optional<std::uint64_t> compiles);
    void on_notification(Notification n);
    void on_config(config_fields::Loaded ev);
    // Deadlines.
    void on_theme_preview();
    void on_question_pause();
    void on_approval_pause();
    void on_feedback_deadline();
    void on_subagent_refresh();
    void on_agent_switch_spinner();
    void on_mcp_refresh();
    // Feature results.
    void on_older_history(older_history::Event ev);
    void on_queue(message_queue::events::QueueEvent ev);
    void on_command(commands::event::CommandEvent ev);
    // Terminal input and the app-server's end.
    void on_input(std::optional<tui::Event> ev);
    void on_server_closed(std::optional<bool> closed);

    EventLoop& loop;
    asio::any_io_executor ex;
    app::App& app;
    server::process::Client& client;
    tui::Terminal& term;
    Timers timers;
    keys::LoopState state;
    const bool replay;
    const bool settle_busy;
    bool file_index_live = true;
    bool file_rankings_live = true;
    bool highlight_live = true;
    std::optional<Notification> held;
    std::optional<EventLoop::Steady> outcome;
    ArmedTimers armed;

  private:
    template <typename Apply, typename E>
    void finish(Apply apply, bool commit, E ev) {
        if (commit) app.commit_finished(ev.guard);
        if constexpr (std::is_invocable_v<Apply, app::App&, E>)
            apply(app, std::move(ev));
        else
            apply(app, client, std::move(ev));
        changed();
    }
    // Something the idle marker waits for changed, and the screen with it.
    void changed() { state.dirty = state.settle_pending = true; }
    // A handler that throws (drawing) ends the loop as a failure.
    void fail() { outcome = EventLoop::Steady{EventLoop::Steady::Failure{std::current_exception()}}; }
};

}  // namespace qarv::event_loop
