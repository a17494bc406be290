// Onboarding: what runs when the app-server cannot start a session for want of
// a credential, and the restart of the start-up handshake that follows it.
//
//   SetupRound round = co_await setup::onboarding_round(std::move(loop), report, recorder);
//   if (auto* again = std::get_if<SetupRound::Relaunch>(&round.kind)) run(again->loop);
//
// A round stops the session's app-server, spawns a fresh one and runs the
// set-up wizard on it. When the wizard completes, the loop goes on with the
// new app-server, whose handshake starts again; when the user cancels or
// setup fails, the round restores the terminal, stops its app-server and the
// run ends with the round's status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "event_loop/event_loop.hpp"
#include "rt/channel.hpp"
#include "rt/watch.hpp"
#include "server/child.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"
#include "server/types.hpp"
#include "setup/rounds.hpp"
#include "startup/attach.hpp"
#include "startup/events.hpp"
#include "startup/launch.hpp"
#include "terminal/terminal.hpp"

namespace qarv::setup {

// How an onboarding round ended.
struct SetupRound {
    // The wizard completed: the loop runs on the new app-server, its
    // handshake restarted.
    struct Relaunch {
        std::unique_ptr<event_loop::EventLoop> loop;
    };
    // The run ends: 0 when setup was cancelled, 1 when it failed or is
    // unavailable. The terminal has been restored.
    struct Exit {
        int status = 1;
    };
    std::variant<Relaunch, Exit> kind;
};

// The app-server reported a missing key: the old child is stopped in the
// background, a fresh one is spawned, initialised and asked "setup/status"
// (with the provider), and the wizard runs against it. A completed wizard
// moves the new child into the loop. Throws when the respawn, "initialize",
// "setup/status" or the wizard fails; a shutdown signal during the start
// ends the round as cancelled.
asio::awaitable<SetupRound> onboarding_round(std::unique_ptr<event_loop::EventLoop> loop,
                                             const rounds::MissingKeyReport& report,
                                             startup::launch::StartupRecorder& recorder);

// Stops a round's own app-server: input closed, 2 s grace, then its group killed.
asio::awaitable<void> reap_round_child(server::child::ChildHandle child,
                                       std::shared_ptr<server::process::Client> client);

// Moves a round's app-server into the loop and restarts the handshake on it.
// With a worktree asked for, the loop reads a fresh channel that the
// handshake fills once the worktree has settled.
void adopt_and_retry(const asio::any_io_executor& ex, event_loop::EventLoop& loop,
                     std::shared_ptr<server::process::Client> client, server::child::ChildHandle child,
                     rt::Receiver<server::process::Notification> notifications,
                     rt::WatchReceiver<bool> server_closed, std::optional<std::string> server_version);

// Starts the handshake again on the loop's current app-server, with a new trust
// gate (its sender replaces the one in the application state) and the loop's
// start-up events sender.
void retry_handshake(const asio::any_io_executor& ex, event_loop::EventLoop& loop,
                     std::optional<startup::attach::WorktreeHandoff> handoff,
                     std::optional<std::string> server_version, bool skip_trust);

}  // namespace qarv::setup
