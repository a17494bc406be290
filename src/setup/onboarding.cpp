#include "setup/onboarding.hpp"

#include <cstdio>

#include <asio/this_coro.hpp>

#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "entry/session_exit.hpp"
#include "startup/handshake.hpp"

namespace qarv::setup {

using event_loop::EventLoop;

std::string missing_key_message(const rounds::MissingKeyReport& report) {
    std::string text = "The API key for provider \"" + report.provider + "\" is missing. ";
    if (report.env_key && !report.env_key->empty()) {
        text += "Set " + *report.env_key + " in your environment and start qarv again.";
    } else {
        text += "Configure a key for it and start qarv again.";
    }
    return text;
}

asio::awaitable<OnboardingResult> onboarding_round(std::unique_ptr<EventLoop> loop,
                                                   const rounds::MissingKeyReport& report) {
    if (loop->client) loop->client->close_stdin();
    if (loop->child) {
        server::child::ChildHandle child = std::move(*loop->child);
        loop->child.reset();
        (void)co_await server::child::ChildHandle::wait_with_grace(std::move(child));
    }
    if (loop->guard) loop->guard->suspend();
    if (loop->terminal) terminal::release(loop->terminal->io());
    session_exit::print_error(missing_key_message(report));
    observability::log(observability::Level::Info, "qarv_rs::setup", "credential missing; no set-up wizard to run",
                       {{"provider", report.provider}});
    co_return OnboardingResult{OnboardingResult::Exit{1}};
}

void retry_handshake(const asio::any_io_executor& ex, EventLoop& loop, std::optional<startup::attach::WorktreeHandoff> handoff,
                     std::optional<std::string> server_version, bool skip_trust) {
    auto [gate_tx, gate_rx] = startup::trust_gate();
    // Replacing the sender closes the previous gate, if any.
    loop.app->trust_folders.gate = std::move(gate_tx);
    startup::HandshakeParams params{
        .agent_config = loop.app->agent_config,
        .cwd = loop.app->cwd,
        .server_version = std::move(server_version),
        .resume = loop.app->resume,
        .worktree_handoff = std::move(handoff),
        .cold_start = loop.cold_start,
        .skip_trust = skip_trust,
    };
    rt::spawn(ex, startup::handshake(std::move(params), loop.client, loop.startup_tx, std::move(gate_rx)));
}

}  // namespace qarv::setup

namespace qarv::setup::boot {

asio::awaitable<void> background_boot(BootParams params, std::shared_ptr<server::process::Client> client,
                                      startup::EventSender events, startup::TrustGateReceiver gate) {
    // Without a version the handshake sends "initialize" and "initialized"
    // itself, and reports their failure like any other start-up failure.
    startup::HandshakeParams handshake{
        .agent_config = std::move(params.agent_config),
        .cwd = std::move(params.cwd),
        .server_version = std::nullopt,
        .resume = std::move(params.resume),
        .worktree_handoff = std::nullopt,
        .cold_start = params.cold_start,
        .skip_trust = false,
    };
    co_await startup::handshake(std::move(handshake), std::move(client), std::move(events), std::move(gate));
}

}  // namespace qarv::setup::boot

namespace qarv::setup::preloop {

asio::awaitable<RoundResult> round(const server::process::Launch& launch) {
    auto ex = co_await asio::this_coro::executor;
    auto spawned = server::process::Client::spawn(ex, launch);
    std::optional<std::string> version;
    bool failed = false;
    try {
        version = co_await startup::initialize_connection(*spawned.client);
    } catch (const Error& e) {
        failed = true;
        observability::log(observability::Level::Warn, "qarv_rs::setup::preloop", "initialize failed",
                           {{"err", e.full()}});
    }
    (void)failed;
    co_return RoundResult{BootedChild{std::move(spawned.child), std::move(spawned.client),
                                      std::move(spawned.notifications), std::move(spawned.server_closed),
                                      std::nullopt, std::move(version)}};
}

}  // namespace qarv::setup::preloop
