/*
 * Shows the setup wizard while a background task starts the app-server, then decides whether the
 * session goes on or the run ends. preloop_boot reports over one-shot channels made by round,
 * which races the wizard against the boot's stop message. If the wizard ends first, after_wizard
 * decides from what the boot has sent by then. The child travels in ChildParts, which is sent
 * before the Ready or Proceed answer, so a receiver of either can expect the parts to be waiting.
 * background_boot is separate and only runs the handshake on a client it is given.
 */
#include "setup/preloop.hpp"

#include <asio/this_coro.hpp>

#include "credentials/auth/rpc.hpp"
#include "observability/log.hpp"
#include "rt/oneshot.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "setup/exit.hpp"
#include "setup/onboarding.hpp"
#include "setup/round.hpp"
#include "setup/wizard_flow.hpp"
#include "setup/wizard/mod.hpp"
#include "startup/handshake.hpp"

namespace qarv::setup::boot {

// Everything comes in by value, so the coroutine owns it and can outlive its caller.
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
namespace {

constexpr std::string_view kPreloopTarget = "qarv_rs::setup::preloop";

// Sending ends, owned by the boot. Dropping one unsent also wakes its receiver, with nothing in
// it.
struct PreloopChannels {
    rt::OneShotSender<wizard::boot::SetupBoot> wizard;
    rt::OneShotSender<ChildParts> parts;
    rt::OneShotSender<BootAnswer> answer;   // every answer
    rt::OneShotSender<BootAnswer> stop;     // Proceed and Failed: the round ends now
};

// The launch data is the task's own, but the recorder is borrowed and must outlive the boot.
asio::awaitable<void> preloop_boot(server::process::Launch launch, startup::launch::StartupRecorder& recorder,
                                   PreloopChannels out) {
    auto ex = co_await asio::this_coro::executor;
    auto spawned = spawn_app_server(ex, launch, kPreloopTarget);
    // `stop` ends the race in round, and `answer` serves after_wizard if the wizard has already
    // won it. The error is copied into the first and moved into the second, so the two sends
    // cannot swap places as written. No parts are sent, as there is no child.
    if (!spawned) {
        (void)out.stop.send(BootAnswer{BootAnswer::Failed{spawned.error()}});
        (void)out.answer.send(BootAnswer{BootAnswer::Failed{std::move(spawned.error())}});
        co_return;
    }
    recorder.record("child_spawned");
    // The client is kept aside and the child handed over before the first request, so after_wizard
    // can kill a child that hangs in initialize.
    auto client = spawned->client;
    (void)out.parts.send(ChildParts{std::move(spawned->child), std::move(spawned->notifications),
                                    std::move(spawned->server_closed)});
    // A failed initialize is logged and leaves this empty. The status is still asked for, but
    // without a version the boot can only answer Proceed.
    std::optional<std::string> version;
    try {
        version = co_await startup::initialize_connection(*client);
    } catch (const Error& e) {
        observability::log(observability::Level::Warn, kPreloopTarget, "initialize failed", {{"error", e.full()}});
    }
    auto status = co_await credentials::auth::rpc::status(*client, std::nullopt);
    // The wizard is needed only when all three hold. A version and a status without a key give
    // Ready; a failed status, a missing version or an existing key gives Proceed.
    if (status && version && !status->has_api_key) {
        (void)out.wizard.send(wizard::boot::SetupBoot{
            wizard::boot::SetupBoot::Booted{client, std::make_unique<credentials::auth::rpc::SetupStatus>(std::move(*status))}});
        (void)out.answer.send(BootAnswer{BootAnswer::Ready{std::move(*version), client}});
        // Returning drops `stop` unsent, so from here the wizard alone can end the race.
        co_return;
    }
    (void)out.stop.send(BootAnswer{BootAnswer::Proceed{version, client}});
    (void)out.answer.send(BootAnswer{BootAnswer::Proceed{std::move(version), client}});
}

// The boot's call to end the round; a boot that ends without one leaves the wizard alone.
asio::awaitable<BootAnswer> stop_request(rt::OneShotReceiver<BootAnswer>& rx) {
    // An empty result means the boot dropped its sender. Returning then would win the race without
    // an answer, so the loop below sleeps for good and leaves the end to the wizard.
    auto got = co_await rx.recv();
    while (!got) co_await rt::sleep_for(std::chrono::hours(24));
    co_return std::move(*got);
}

}  // namespace

// Moves the client and the child's parts into one heap object, which owns the child from here on.
PreloopEnd booted(std::shared_ptr<server::process::Client> client, std::optional<std::string> server_version,
                  std::optional<std::string> warning, ChildParts parts) {
    return PreloopEnd{PreloopEnd::Booted{std::make_unique<PreloopBoot>(
        PreloopBoot{std::move(client), std::move(server_version), std::move(warning), std::move(parts.child),
                    std::move(parts.notifications), std::move(parts.server_closed)})}};
}

asio::awaitable<PreloopEnd> round(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                  server::signal::ShutdownSignal& shutdown, const server::process::Launch& launch,
                                  startup::launch::StartupRecorder& recorder) {
    auto ex = co_await asio::this_coro::executor;
    // The receivers are declared before `boot` and so destroyed after it; after_wizard borrows
    // three of them from this frame.
    auto [wizard_tx, wizard_rx] = rt::oneshot<wizard::boot::SetupBoot>();
    auto [parts_tx, parts_rx] = rt::oneshot<ChildParts>();
    auto [answer_tx, answer_rx] = rt::oneshot<BootAnswer>();
    auto [stop_tx, stop_rx] = rt::oneshot<BootAnswer>();
    auto [done_tx, done_rx] = rt::oneshot<bool>();
    // The wrapper sends on done_tx only after preloop_boot has returned, so a message on done_rx
    // means that its other sends are over.
    rt::ScopedTask boot(rt::spawn(
        ex, run_then_signal(preloop_boot(launch, recorder,
                                            PreloopChannels{std::move(wizard_tx), std::move(parts_tx),
                                                            std::move(answer_tx), std::move(stop_tx)}),
                               std::move(done_tx))));
    wizard::OnboardingState state;
    wizard_flow::FlowDeps deps;
    deps.first_frame = [&recorder] { recorder.mark("wizard_first_draw"); };
    auto first = co_await rt::race(
        run_setup_round(terminal, app, input, shutdown, state, wizard::boot::Boot::pending(std::move(wizard_rx)), deps),
        stop_request(stop_rx));

    if (first.index() == 1) {
        // The boot answered first and the session goes on without the wizard.
        BootAnswer answer = std::move(std::get<1>(first));
        // The spawn error already carries its context. Only Failed and Proceed are sent on `stop`,
        // so the std::get below cannot meet Ready.
        if (auto* failed = std::get_if<BootAnswer::Failed>(&answer.kind)) throw failed->error;
        auto& proceed = std::get<BootAnswer::Proceed>(answer.kind);
        // No wait is needed, because the boot sends the parts before it sends Proceed.
        auto parts = parts_rx.try_recv();
        if (!parts) throw Error("the app-server's child was not handed over");
        co_return booted(std::move(proceed.client), std::move(proceed.server_version), std::nullopt,
                         std::move(*parts));
    }
    co_return co_await after_wizard(std::move(std::get<0>(first)), answer_rx, parts_rx, done_rx);
}

asio::awaitable<PreloopEnd> after_wizard(SetupVerdict verdict, rt::OneShotReceiver<BootAnswer>& answer_rx,
                                         rt::OneShotReceiver<ChildParts>& parts_rx,
                                         rt::OneShotReceiver<bool>& boot_done) {
    // Does not wait: an empty result means the boot is still at work or ended without an answer.
    auto answer = answer_rx.try_recv();
    if (answer) {
        if (auto* r = std::get_if<BootAnswer::Ready>(&answer->kind)) {
            // The wizard ran on the booted child: an exit stops it, a completion keeps it.
            auto parts = parts_rx.try_recv();
            if (!parts) throw Error("the app-server's child was not handed over");
            if (auto* exit_verdict = std::get_if<SetupVerdict::Exit>(&verdict.kind)) {
                co_await reap_round_child(std::move(parts->child), r->client);
                // Narrows the code to two statuses: 0 stays 0, and any other value becomes 1.
                co_return PreloopEnd{PreloopEnd::Exit{static_cast<std::uint8_t>(exit_verdict->code == 0 ? 0 : 1)}};
            }
            auto warning = exit::warnings_message(std::get<SetupVerdict::Completed>(verdict.kind).warnings);
            co_return booted(std::move(r->client), std::move(r->server_version), std::move(warning),
                             std::move(*parts));
        }
    }
    // The wizard ended before the boot answered, or as it answered with an
    // app-server that has a key or could not be asked: the run ends here.
    const auto* exit_verdict = std::get_if<SetupVerdict::Exit>(&verdict.kind);
    // The conditional covers the whole && test: Exit{0} gives 0, Exit{1} gives 1, and a Completed
    // verdict leaves the pointer null and gives 1.
    const std::uint8_t status = exit_verdict && exit_verdict->code == 0 ? 0 : 1;
    if (!answer) {
        // The boot gets a second; after that its child is killed and the boot,
        // whose requests now fail, is waited for.
        auto ended = co_await rt::timeout(std::chrono::seconds(1), boot_done.recv());
        // Empty only when the second has run out; a boot that dropped its sender counts as ended
        // too.
        if (!ended) {
            // Without parts there is no child to kill. The handle lives only inside this if, so it
            // is dropped right after the kill.
            if (auto parts = parts_rx.try_recv()) parts->child.kill_now();
            (void)co_await boot_done.recv();
            co_return PreloopEnd{PreloopEnd::Exit{status}};
        }
        // The boot answers before it signals its end, so an answer that came within the second is
        // visible now. For example, Proceed after 300 ms with an Exit{0} verdict supplies the
        // client below, its child is reaped, and the run ends with 0.
        answer = answer_rx.try_recv();
    }
    // The reap needs the client to close the child's input, and either kind of answer can supply
    // it.
    std::shared_ptr<server::process::Client> client;
    if (answer) {
        if (auto* r = std::get_if<BootAnswer::Ready>(&answer->kind)) client = r->client;
        if (auto* p = std::get_if<BootAnswer::Proceed>(&answer->kind)) client = p->client;
    }
    // Failed: nothing was spawned. A child without a client is dropped, which kills it.
    auto parts = parts_rx.try_recv();
    if (parts && client) co_await reap_round_child(std::move(parts->child), std::move(client));
    co_return PreloopEnd{PreloopEnd::Exit{status}};
}

}  // namespace qarv::setup::preloop
