/*
 * Replaces the session's app-server with a new one, runs the setup wizard on it, and then either
 * gives the loop back with a restarted handshake or ends the run with a status. The round owns the
 * loop while it runs and returns it only in Relaunch. The new child stays in the round's own
 * `spawned` until adopt_and_retry moves it into the loop, so the paths that return an Exit reap it
 * themselves. adopt_and_retry must fill in the loop's client before it calls retry_handshake,
 * which reads it from there.
 */
#include "setup/onboarding.hpp"

#include <cstdio>

#include <asio/this_coro.hpp>

#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "startup/handshake.hpp"
#include "credentials/auth/rpc.hpp"
#include "rt/race.hpp"
#include "setup/exit.hpp"
#include "setup/round.hpp"
#include "setup/wizard/mod.hpp"
#include "startup/trust_folders.hpp"

namespace qarv::setup {

using event_loop::EventLoop;

namespace {

constexpr std::string_view kOnboardingTarget = "qarv_rs::setup";

// Takes the handle by value, so the task owns the child after the loop has let go of it. An empty
// status means the grace ran out and the child was killed.
asio::awaitable<void> reap_old_child(server::child::ChildHandle child) {
    auto status = co_await server::child::ChildHandle::wait_with_grace(std::move(child));
    if (status) {
        observability::log(observability::Level::Debug, kOnboardingTarget, "app-server reaped before onboarding",
                           {{"status", exit::status_display(*status)}});
    } else {
        observability::log(observability::Level::Debug, kOnboardingTarget,
                           "app-server SIGKILLed before onboarding grace");
    }
}

// Leaves the full screen for good.
void restore_for_exit(EventLoop& loop) {
    loop.guard.reset();
    if (loop.terminal) terminal::release(loop.terminal->io());
}

// The first of `step` and the shutdown signal; nothing when the signal came first.
template <typename T>
asio::awaitable<std::optional<T>> unless_shutdown(EventLoop& loop, asio::awaitable<T> step) {
    // race tells the winner by index: 0 is the step, 1 the signal. A step whose T carries its own
    // error, such as setup/status, passes it through unchanged, so the caller tests the outer
    // optional for shutdown first and the inner value for failure second.
    auto first = co_await rt::race(std::move(step), loop.signal.wait());
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

}  // namespace

asio::awaitable<void> reap_round_child(server::child::ChildHandle child,
                                       std::shared_ptr<server::process::Client> client) {
    // Closing the input first gives a child that reads until end-of-file its cue to quit within
    // the grace. A null client skips this and goes straight to the wait.
    if (client) client->close_stdin();
    auto status = co_await server::child::ChildHandle::wait_with_grace(std::move(child));
    if (status) {
        observability::log(observability::Level::Debug, kOnboardingTarget,
                           "app-server reaped after the onboarding exit: " + exit::status_display(*status));
    } else {
        observability::log(observability::Level::Debug, kOnboardingTarget,
                           "app-server SIGKILLed after the onboarding grace");
    }
}

asio::awaitable<SetupRound> onboarding_round(std::unique_ptr<EventLoop> loop, const rounds::MissingKeyReport& report,
                                             startup::launch::StartupRecorder& recorder) {
    auto ex = co_await asio::this_coro::executor;
    // 1-2. The old app-server: input closed, reaped in the background.
    if (loop->client) loop->client->close_stdin();
    if (loop->child) {
        // Reaping in its own task means the new app-server need not wait out the old one's grace,
        // so both processes can exist for a while.
        rt::spawn(ex, reap_old_child(std::move(*loop->child)));
        // A moved-from optional still counts as holding a value; the reset marks the loop as
        // having no child until adopt_and_retry puts the new one in.
        loop->child.reset();
    }
    // 3. A fresh one.
    std::optional<server::process::Client::Spawned> spawned;
    std::optional<Error> failure;
    try {
        spawned.emplace(server::process::Client::spawn(ex, loop->launch));
    } catch (const Error& e) {
        failure = e;
    }
    if (failure) {
        // Logged before context() is added, because this message already spells out the same
        // prefix.
        observability::log(observability::Level::Error, kOnboardingTarget, "respawn app-server: " + failure->full(),
                           {{"qarv_boundary", "startup"}, {"fatal", true}});
        failure->context("respawn app-server");
        throw *failure;
    }
    recorder.record("child_spawned");
    // The client is shared between the wizard, the reap and the loop, while the child handle in
    // `spawned` is moved out at most once, on whichever path ends the round.
    auto client = spawned->client;
    // The message is printed after the screen is restored and before the reap, so the user need
    // not wait for the grace to see it. The closure has to stay a named local: its captures live
    // in the lambda object, not in the coroutine frame that uses them.
    auto cancelled = [&]() -> asio::awaitable<SetupRound> {
        restore_for_exit(*loop);
        exit::print_setup_cancelled();
        co_await reap_round_child(std::move(spawned->child), client);
        co_return SetupRound{SetupRound::Exit{0}};
    };
    // 4-5. "initialize", then "setup/status" for the provider.
    auto version = co_await unless_shutdown(*loop, startup::initialize_connection(*client));
    if (!version) co_return co_await cancelled();
    auto status = co_await unless_shutdown(*loop, credentials::auth::rpc::status(*client, report.provider));
    if (!status) co_return co_await cancelled();
    if (!*status) {
        // A server without the setup methods cannot serve the wizard, so this ends as a reported
        // Exit{1}; other errors leave as an exception.
        if (status->error().kind == credentials::auth::rpc::SetupCallError::Kind::MethodNotFound) {
            restore_for_exit(*loop);
            exit::print_setup_unavailable(kUnsupportedReason);
            co_await reap_round_child(std::move(spawned->child), client);
            co_return SetupRound{SetupRound::Exit{1}};
        }
        const std::string message = status->error().message;
        // Reaped before the throw, since unwinding would drop the handle instead of giving the
        // child its grace.
        co_await reap_round_child(std::move(spawned->child), client);
        throw Error("setup/status: " + message);
    }
    // 6-7. The wizard against the new app-server.
    wizard::OnboardingState state;
    // The loop must hold its terminal and app by now. The double dereference on the status goes
    // through the shutdown optional and then the expected, both checked above.
    SetupVerdict verdict =
        co_await run_setup_round(loop->terminal->terminal(), *loop->app, loop->input_rx, loop->signal, state,
                                 wizard::boot::Boot::ready(client, std::move(**status)));
    // 8. It ended without a key.
    if (const auto* exit_verdict = std::get_if<SetupVerdict::Exit>(&verdict.kind)) {
        restore_for_exit(*loop);
        co_await reap_round_child(std::move(spawned->child), client);
        co_return SetupRound{SetupRound::Exit{exit_verdict->code}};
    }
    // 9. Warnings go on the normal screen before the session continues.
    if (auto text = exit::warnings_message(std::get<SetupVerdict::Completed>(verdict.kind).warnings)) {
        // The printer reports failure as an error code, where a zero code means success; a failure
        // becomes an exception here.
        if (auto ec = exit::print_pre_tui_warning(*text, *loop->terminal, *loop->guard))
            throw Error("show onboarding warning", ec.message());
    }
    // 10-11.
    adopt_and_retry(ex, *loop, std::move(client), std::move(spawned->child), std::move(spawned->notifications),
                    std::move(spawned->server_closed), std::move(*version));
    // Only the pointer moves; the EventLoop keeps its address.
    co_return SetupRound{SetupRound::Relaunch{std::move(loop)}};
}

void adopt_and_retry(const asio::any_io_executor& ex, EventLoop& loop, std::shared_ptr<server::process::Client> client,
                     server::child::ChildHandle child, rt::Receiver<server::process::Notification> notifications,
                     rt::WatchReceiver<bool> server_closed, std::optional<std::string> server_version) {
    loop.client = std::move(client);
    loop.child.emplace(std::move(child));
    loop.server_closed = std::move(server_closed);
    std::optional<startup::attach::WorktreeHandoff> handoff;
    // `notifications` has one reader either way. With a worktree, the handshake gets it together
    // with the sender of the channel the loop now reads; without one, the loop reads it directly
    // and the handoff stays empty.
    if (loop.app->agent_config.worktree) {
        auto [tx, rx] = rt::channel<server::process::Notification>(256);
        loop.sources.notifications = std::move(rx);
        handoff.emplace(std::move(notifications), std::move(tx));
    } else {
        loop.sources.notifications = std::move(notifications);
    }
    observability::log(observability::Level::Info, kOnboardingTarget,
                       "app-server re-spawned after onboarding; retrying handshake");
    retry_handshake(ex, loop, std::move(handoff), std::move(server_version), true);
}

void retry_handshake(const asio::any_io_executor& ex, EventLoop& loop, std::optional<startup::attach::WorktreeHandoff> handoff,
                     std::optional<std::string> server_version, bool skip_trust) {
    // Both ends must come from the same call: answers sent through the application state then
    // reach the handshake spawned below.
    auto [gate_tx, gate_rx] = startup::trust_gate();
    // Replacing the sender closes the previous gate, if any.
    loop.app->trust_folders->gate = std::move(gate_tx);
    // Only the version and the handoff are moved in. The configuration, directory and resume
    // choice stay in the app, so another retry can use them again.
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
