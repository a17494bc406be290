// Start-up without a usable key: the wizard is shown at once while the
// app-server is spawned, initialised and asked "setup/status" in the
// background; the same child then serves the session. Also the normal
// path's background boot, which runs the handshake while the loop starts.
//
//   auto end = co_await preloop::round(terminal, app, input, shutdown, launch, recorder);
//   if (auto* exit = std::get_if<PreloopEnd::Exit>(&end.kind)) ...   // the run ends
//   auto& boot = *std::get<PreloopEnd::Booted>(end.kind).boot;       // continue on boot.client
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "startup/resume_choice.hpp"
#include "startup/launch.hpp"
#include "rt/channel.hpp"
#include "rt/oneshot.hpp"
#include "rt/watch.hpp"
#include "server/child.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"
#include "server/types.hpp"
#include "setup/round.hpp"
#include "startup/events.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::setup::boot {

// What the background start-up task needs besides the client and the channels.
struct BootParams {
    server::types::AgentConfig agent_config;
    std::string cwd;
    bool cold_start = false;
    startup::StartupResume resume;
};

// The background start-up task: "initialize" and "initialized", then the
// handshake, reporting on `events` and reading trust answers from `gate`.
asio::awaitable<void> background_boot(BootParams params, std::shared_ptr<server::process::Client> client,
                                      startup::EventSender events, startup::TrustGateReceiver gate);

}  // namespace qarv::setup::boot

namespace qarv::setup::preloop {

// The child as soon as it exists; dropping it unclaimed kills its group.
struct ChildParts {
    server::child::ChildHandle child;
    rt::Receiver<server::process::Notification> notifications;
    rt::WatchReceiver<bool> server_closed;
};

// The boot's result.
struct BootAnswer {
    // Initialised, and "setup/status" says no key is configured.
    struct Ready {
        std::string server_version;
        std::shared_ptr<server::process::Client> client;
    };
    // Go on into the session: "initialize" or "setup/status" failed, or a key exists.
    struct Proceed {
        std::optional<std::string> server_version;
        std::shared_ptr<server::process::Client> client;
    };
    struct Failed {
        Error error;
    };
    std::variant<Ready, Proceed, Failed> kind;
};

// The early child handed to the session.
struct PreloopBoot {
    std::shared_ptr<server::process::Client> client;
    std::optional<std::string> server_version;
    std::optional<std::string> warning;  // to show before the session's first frame
    server::child::ChildHandle child;
    rt::Receiver<server::process::Notification> notifications;
    rt::WatchReceiver<bool> server_closed;
};

struct PreloopEnd {
    struct Booted {
        std::unique_ptr<PreloopBoot> boot;
    };
    struct Exit {
        std::uint8_t status = 0;
    };
    std::variant<Booted, Exit> kind;
};

PreloopEnd booted(std::shared_ptr<server::process::Client> client, std::optional<std::string> server_version,
                  std::optional<std::string> warning, ChildParts parts);

// The wizard beside the boot. Throws the spawn error ("spawn app-server: ...")
// and what the wizard throws.
asio::awaitable<PreloopEnd> round(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                  server::signal::ShutdownSignal& shutdown, const server::process::Launch& launch,
                                  startup::launch::StartupRecorder& recorder);

// The round's end once the wizard has its verdict, from what the boot has sent
// so far (`boot_done` says the boot has ended). A boot that answered Ready
// served the wizard: an exit reaps its child with the grace, a completion
// continues on it. Otherwise the run ends with the verdict's status (1 for a
// completion): an answer that arrives within a second, Ready or Proceed, has
// its child reaped with the grace; a boot still running after that second has
// its child killed. Throws when a Ready answer came without its child.
asio::awaitable<PreloopEnd> after_wizard(SetupVerdict verdict, rt::OneShotReceiver<BootAnswer>& answer,
                                         rt::OneShotReceiver<ChildParts>& parts,
                                         rt::OneShotReceiver<bool>& boot_done);

}  // namespace qarv::setup::preloop
