// The event loop: the one place where the interactive front end changes state.
//
//   auto loop = std::make_unique<EventLoop>(...);      // built by start-up
//   auto outcome = loop->replay_startup(buffered, recorder);   // first frame
//   LoopExit exit = co_await EventLoop::run(std::move(loop));
//   if (auto* again = std::get_if<LoopExit::Onboard>(&exit.kind)) { onboard; run(again->loop) }
//
// `run` repeats one biased select over the shutdown signal, seven timers, the
// feature channels, app-server notifications, terminal input and the
// server-closed flag (`steady`), handling exactly one source per turn. Handlers
// only change `App` and mark the screen dirty; a frame is drawn on the frame
// tick only, and only when dirty. When the steady part ends with quit or a
// failure, the exit sequence restores the terminal, prints the exit summary,
// stops the session (2 s at most, or until a second shutdown signal) and makes
// sure the app-server child is gone. A missing credential reported by start-up
// hands the loop object back untouched, for an onboarding round.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "event_loop/app.hpp"
#include "event_loop/channels.hpp"
#include "event_loop/exit_summary.hpp"
#include "rt/channel.hpp"
#include "rt/select.hpp"
#include "rt/watch.hpp"
#include "server/child.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"
#include "startup/events.hpp"
#include "startup/launch.hpp"
#include "terminal/screen.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal.hpp"
#include "tui/input.hpp"

namespace qarv::event_loop {

struct EventLoop;

struct LoopExit {
    // The steady part ended with quit (result empty) or a failure, and the exit
    // sequence ran. The summary is absent after a failure.
    struct Finished {
        std::exception_ptr result;
        std::optional<exit_summary::ExitSummary> summary;
    };
    // Start-up reported a missing credential: the loop object comes back
    // unchanged, with the provider and the key's environment variable.
    struct Onboard {
        std::unique_ptr<EventLoop> loop;
        std::string provider;
        std::optional<std::string> env_key;
    };
    std::variant<Finished, Onboard> kind;
};

// What applying the buffered start-up events came to.
struct ReplayOutcome {
    struct Continue {};
    struct Quit {};
    struct MissingKey {
        std::string provider;
        std::optional<std::string> env_key;
    };
    struct Failed {
        std::exception_ptr error;  // drawing the first frame failed
    };
    std::variant<Continue, Quit, MissingKey, Failed> kind;
};

struct EventLoop {
    // Fields in the order of the loop object's contents; C++ releases them in
    // reverse, so the guard goes before the screen it writes to.
    std::unique_ptr<screen::Screen> terminal;
    std::optional<terminal::TerminalGuard> guard;
    std::unique_ptr<app::App> app;
    std::shared_ptr<server::process::Client> client;
    std::optional<server::child::ChildHandle> child;
    server::process::Launch launch;
    rt::Sender<config_fields::Loaded> config_tx;
    channels::EventSources sources;
    rt::Receiver<tui::Event> input_rx;
    rt::WatchReceiver<bool> server_closed;
    server::signal::ShutdownSignal signal;
    startup::EventSender startup_tx;
    // True when no cached start-up configuration could be loaded at program
    // start; a retried handshake carries it on.
    bool cold_start = false;
    // The terminal-input task, stopped and awaited by the exit sequence before
    // anything reads the terminal outside the full screen.
    terminal_events::Reader input_reader;
    // The clock the steady part's timers and deadlines read; empty: the steady clock.
    rt::NowFn now;
    // Prints the summary of a session that ended cleanly, once the terminal is
    // given back and before the worktree question; empty: nothing is printed.
    std::function<void(const exit_summary::ExitSummary&)> print_summary;

    // Applies the start-up events that came before the loop existed, in order,
    // then draws the first frame and records "first_draw".
    ReplayOutcome replay_startup(std::vector<startup::StartupEvent> events,
                                 startup::launch::StartupRecorder& recorder);

    // The steady part, then the exit sequence (or the hand-back for onboarding).
    static asio::awaitable<LoopExit> run(std::unique_ptr<EventLoop> loop);

    // How the steady part ended.
    struct Steady {
        struct Quit {};
        struct Failure {
            std::exception_ptr error;
        };
        struct MissingKey {
            std::string provider;
            std::optional<std::string> env_key;
        };
        std::variant<Quit, Failure, MissingKey> kind;
    };
    asio::awaitable<Steady> steady();

    // The exit sequence after quit (`failure` empty) or a failure.
    asio::awaitable<LoopExit::Finished> exit_sequence(std::exception_ptr failure);

    // Draws one frame of the application state inside a synchronized update.
    void draw_frame();
};

// Tells the app-server the session ends: delivers the waiting telemetry, then
// "session/stop" with {"sessionId": id, "reason": null}. Failures are ignored.
asio::awaitable<void> stop_session(server::process::Client& client, std::string session_id,
                                   rt::Receiver<telemetry::TelemetryEvent>& telemetry);

}  // namespace qarv::event_loop
