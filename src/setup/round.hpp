// One setup round's hand-over to the wizard loop and its result.
//
//   Boot boot = Boot::ready(client, std::move(status));    // already booted
//   Boot boot = Boot::pending(std::move(boot_rx));         // a background boot answers later
//   SetupVerdict v = co_await run_setup_round(...);        // Completed{warnings} or Exit{code}
//
// A background boot answers once with a SetupBoot: the booted client and its
// status, a spawn failure (an error for the loop), or one of three failures
// the wizard ends on and reports with `print_failure`.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "credentials/auth/rpc.hpp"
#include "rt/channel.hpp"
#include "server/process.hpp"
#include <tl/expected.hpp>
#include "rt/oneshot.hpp"
#include "tui/input.hpp"

#include <asio/awaitable.hpp>

namespace qarv::server::signal {
class ShutdownSignal;
}
namespace qarv::app {
struct App;
}
namespace qarv::tui {
class Terminal;
}
namespace qarv::setup::wizard {
struct OnboardingState;
}
namespace qarv::setup::wizard_flow {
struct FlowDeps;
}

namespace qarv::setup::wizard::boot {

struct SetupBoot {
    struct Booted {
        std::shared_ptr<server::process::Client> client;
        std::unique_ptr<credentials::auth::rpc::SetupStatus> status;
    };
    // The app-server could not be spawned.
    struct Failed {
        Error error;
    };
    // "initialize" failed.
    struct NotStarted {};
    // The app-server does not know the setup methods.
    struct Unsupported {};
    // "setup/status" failed otherwise.
    struct StatusFailed {
        std::string message;
    };
    std::variant<Booted, Failed, NotStarted, Unsupported, StatusFailed> kind;

    // Prints what the user sees after a boot failure ended the wizard:
    // NotStarted and StatusFailed as "Setup failed", Unsupported as
    // "Setup is unavailable"; Booted and Failed print nothing.
    void print_failure() const;
};

struct Boot {
    struct Ready {
        std::shared_ptr<server::process::Client> client;
        std::unique_ptr<credentials::auth::rpc::SetupStatus> status;
    };
    struct Pending {
        rt::OneShotReceiver<SetupBoot> receiver;
    };
    std::variant<Ready, Pending> kind;

    static Boot ready(std::shared_ptr<server::process::Client> client, credentials::auth::rpc::SetupStatus status) {
        return Boot{Ready{std::move(client), std::make_unique<credentials::auth::rpc::SetupStatus>(std::move(status))}};
    }
    static Boot pending(rt::OneShotReceiver<SetupBoot> receiver) { return Boot{Pending{std::move(receiver)}}; }
};

}  // namespace qarv::setup::wizard::boot

namespace qarv::setup {

// The wizard loop's result.
struct SetupVerdict {
    struct Completed {
        std::vector<std::string> warnings;
    };
    // 0 when the user cancelled, 1 when setup failed or is unavailable.
    struct Exit {
        int code = 1;
    };
    std::variant<Completed, Exit> kind;
};

// Opens the wizard, runs its loop, and turns how it ended into the round's
// verdict, printing what the ending calls for. Throws when drawing fails or
// the app-server could not be spawned.
asio::awaitable<SetupVerdict> run_setup_round(tui::Terminal& terminal, app::App& app,
                                              rt::Receiver<tui::Event>& input,
                                              server::signal::ShutdownSignal& shutdown,
                                              wizard::OnboardingState& state, wizard::boot::Boot boot);
asio::awaitable<SetupVerdict> run_setup_round(tui::Terminal& terminal, app::App& app,
                                              rt::Receiver<tui::Event>& input,
                                              server::signal::ShutdownSignal& shutdown,
                                              wizard::OnboardingState& state, wizard::boot::Boot boot,
                                              const wizard_flow::FlowDeps& deps);

// Spawns a round's app-server. A failure is logged at ERROR under `target`
// (a fatal start-up boundary) and comes back under "spawn app-server".
tl::expected<server::process::Client::Spawned, Error> spawn_app_server(const asio::any_io_executor& ex,
                                                                        const server::process::Launch& launch,
                                                                        std::string_view target);

// Runs a round's background boot and then says it has ended; an aborted
// boot drops `done` unsent, which says the same.
asio::awaitable<void> run_then_signal(asio::awaitable<void> boot, rt::OneShotSender<bool> done);

// Why a boot failure reported through `print_failure` happened, in its words.
inline constexpr std::string_view kUnsupportedReason = "this app-server does not support the setup methods";

}  // namespace qarv::setup
