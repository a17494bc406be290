// The early worktree start: the app-server and the handshake before the screen opens.
#include <variant>

#include <asio/this_coro.hpp>

#include "observability/log.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"
#include "startup/handshake.hpp"
#include "startup/worktree/worktree_gate.hpp"

namespace qarv::worktree_gate {

namespace {

using startup::StartupEvent;
namespace types = server::types;

constexpr std::string_view kTarget = "qarv_rs::worktree_gate";

}  // namespace

asio::awaitable<EarlyWorktreeStart> early_start(server::process::Launch launch, std::optional<std::string> cwd,
                                                bool cold_start, startup::StartupResume resume,
                                                types::AgentConfig config,
                                                server::signal::ShutdownSignal& shutdown) {
    // Reads the request before `config` is moved into the handshake parameters below.
    print_preparing(config.worktree ? &*config.worktree : nullptr);
    auto ex = co_await asio::this_coro::executor;

    // Optional, so that the result can be created inside the try block and still be used after it.
    std::optional<server::process::Client::Spawned> spawned;
    try {
        spawned.emplace(with_context("spawn app-server", [&] { return server::process::Client::spawn(ex, launch); }));
    } catch (Error& e) {
        observability::log(observability::Level::Error, kTarget, "failed to spawn app-server",
                           {{"err", e.full()}, {"qarv_boundary", "startup"}, {"fatal", true}});
        // The error is caught by reference and rethrown with a bare throw, so the caller receives
        // this same object with its mark.
        e.mark_recorded();
        throw;
    }

    // Each pair is divided between the two sides: the handshake gets the senders for events and
    // notifications and the receiver for the trust answer, while the opposite ends go into
    // `early`.
    auto [events_tx, events_rx] = startup::event_channel();
    auto [gate_tx, gate_rx] = startup::trust_gate();
    auto [handoff_tx, handoff_rx] = rt::channel<Notification>(kHandoffCapacity);

    startup::HandshakeParams params;
    params.agent_config = std::move(config);
    params.cwd = std::move(cwd);
    params.resume = std::move(resume);
    // The handshake takes over the app-server's own notification stream; the caller reads only the
    // hand-off queue.
    params.worktree_handoff.emplace(std::move(spawned->notifications), std::move(handoff_tx));
    params.cold_start = cold_start;
    params.skip_trust = false;
    // Detached: the handshake ends by itself, also when everything here is released.
    (void)rt::spawn(ex, startup::handshake(std::move(params), spawned->client, std::move(events_tx),
                                           std::move(gate_rx)));

    // The client is moved only now because the handshake was given its copy above. From here
    // `early` owns the child, so a throw in the loop below releases it and kills the app-server's
    // group. The values follow the field order of EarlyWorktreeStart.
    EarlyWorktreeStart early{std::move(spawned->client), std::move(spawned->child), std::move(handoff_rx),
                             std::move(spawned->server_closed), std::move(events_rx), std::move(gate_tx), {}};
    std::vector<StartupEvent>& held = early.buffered;
    for (;;) {
        // The enumerators name the race's arguments by position, so they must change together with
        // their order.
        enum Outcome : std::size_t { kEvent, kShutdown };
        auto first = co_await rt::race(early.events.recv(), shutdown.wait());
        if (first.index() == kShutdown) throw PrepInterrupt();
        std::optional<StartupEvent> event = std::move(std::get<kEvent>(first));
        // An empty event means the event stream ended without Ready. A held MissingKey is looked
        // for first and wins over a held ConfigError, since the onboarding can still use what was
        // started.
        if (!event) {
            for (const auto& h : held)
                if (std::holds_alternative<StartupEvent::MissingKey>(h.kind)) co_return early;
            for (const auto& h : held)
                if (const auto* bad = std::get_if<StartupEvent::ConfigError>(&h.kind))
                    throw Error("Invalid configuration: " + bad->message);
            throw Error("startup ended before the session was ready");
        }
        // Ends the start at once; the events held so far are dropped with `early`.
        if (auto* failed = std::get_if<StartupEvent::Failed>(&event->kind)) throw Error(std::move(failed->text));
        if (auto* ready = std::get_if<StartupEvent::Ready>(&event->kind)) {
            // Ready without a directory is not an error: it is logged, and the session is still
            // handed over.
            if (ready->ready && ready->ready->cwd) {
                print_using(*ready->ready->cwd);
            } else {
                observability::log(observability::Level::Warn, kTarget,
                                   "worktree settle timed out before the TUI; continuing", {});
            }
            held.push_back(std::move(*event));
            co_return early;
        }
        // The handshake now waits for the trust decision, which only the screen's
        // dialog can give: hand over at once, Ready follows on `events`.
        bool trust_prompt = std::holds_alternative<StartupEvent::TrustPrompt>(event->kind);
        held.push_back(std::move(*event));
        if (trust_prompt) co_return early;
    }
}

}  // namespace qarv::worktree_gate
