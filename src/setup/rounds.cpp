#include "setup/rounds.hpp"

#include <cstdio>

#include "event_loop/helpers.hpp"
#include "observability/log.hpp"
#include "common/console.hpp"
#include "setup/onboarding.hpp"
#include "setup/round.hpp"
#include "setup/wizard/mod.hpp"
#include "startup/handshake.hpp"
#include "credentials/auth/rpc.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"
#include <asio/this_coro.hpp>

namespace qarv::setup::rounds {

using event_loop::EventLoop;
using event_loop::LoopExit;

bool OnboardingGuard::repeats(const std::string& identity) {
    const bool same = last_ && *last_ == identity;
    last_ = identity;
    return same;
}

std::unique_ptr<EventLoop> paint_relaunch(std::unique_ptr<EventLoop> loop, startup::launch::StartupRecorder& recorder) {
    try {
        loop->draw_frame();
    } catch (const std::exception& e) {
        // The loop's own frames meet the same terminal and end the session if it stays broken.
        observability::log(observability::Level::Warn, "qarv_rs::setup::rounds", "first frame after setup failed",
                           {{"error", std::string(e.what())}});
    }
    recorder.record("first_draw");
    startup::launch::mark_first_draw();
    return loop;
}

std::string guard_message(const MissingKeyReport& report) {
    std::string text = "Setup finished, but the API key for provider \"" + report.provider + "\" is still missing. ";
    if (report.env_key && !report.env_key->empty()) {
        text += "Set the " + *report.env_key + " environment variable, or run \"qarv --setup\".";
    } else {
        text += "Run \"qarv --setup\" to configure it.";
    }
    return text;
}

namespace {

// Leaves the full screen for good: the guard restores the modes, then the
// cursor is shown.
void restore_terminal(EventLoop& loop) {
    if (loop.guard) loop.guard->suspend();
    if (loop.terminal) terminal::release(loop.terminal->io());
}

}  // namespace

int guard_exit(std::unique_ptr<EventLoop> loop, const MissingKeyReport& report, const exit::HistoryFlush& history,
               const startup::launch::StartupRecorder& recorder) {
    restore_terminal(*loop);
    console::print_error(guard_message(report));
    exit::exit_flushes(history, recorder);
    if (loop->child) loop->child->kill_tree();
    return 1;
}

asio::awaitable<RoundsResult> run_rounds(std::unique_ptr<EventLoop> loop, std::vector<startup::StartupEvent> buffered,
                                         const exit::HistoryFlush& history,
                                         startup::launch::StartupRecorder& recorder) {
    OnboardingGuard guard;
    std::optional<MissingKeyReport> pending;

    if (!buffered.empty()) {
        auto outcome = loop->replay_startup(std::move(buffered), recorder);
        if (auto* failed = std::get_if<event_loop::ReplayOutcome::Failed>(&outcome.kind)) {
            std::rethrow_exception(failed->error);
        }
        if (auto* missing = std::get_if<event_loop::ReplayOutcome::MissingKey>(&outcome.kind)) {
            pending = MissingKeyReport{missing->provider, missing->env_key};
        }
        // A quit asked for by a start-up event is handled by the loop's first
        // turn: the steady part sees the same state and ends at once.
    }

    for (;;) {
        if (pending) {
            MissingKeyReport report = std::move(*pending);
            pending.reset();
            if (guard.repeats(report.provider)) {
                co_return RoundsResult{RoundsResult::Exit{guard_exit(std::move(loop), report, history, recorder)}};
            }
            SetupRound round = co_await onboarding_round(std::move(loop), report, recorder);
            if (auto* exit_status = std::get_if<SetupRound::Exit>(&round.kind)) {
                exit::exit_flushes(history, recorder);
                co_return RoundsResult{RoundsResult::Exit{exit_status->status == 0 ? 0 : 1}};
            }
            loop = paint_relaunch(std::move(std::get<SetupRound::Relaunch>(round.kind).loop), recorder);
        }
        LoopExit exit = co_await EventLoop::run(std::move(loop));
        if (auto* finished = std::get_if<LoopExit::Finished>(&exit.kind)) {
            co_return RoundsResult{RoundsResult::Finished{std::move(*finished)}};
        }
        auto& onboard = std::get<LoopExit::Onboard>(exit.kind);
        loop = std::move(onboard.loop);
        pending = MissingKeyReport{std::move(onboard.provider), std::move(onboard.env_key)};
    }
}

namespace {

constexpr std::string_view kRoundsTarget = "qarv_rs::setup::rounds";

// The `--setup` child with what keeps its connection open: nobody reads its
// notifications, but a reader whose queue is gone ends the connection.
struct SetupChild {
    server::child::ChildHandle child;
    rt::ScopedTask drain;
};

asio::awaitable<void> drain_notifications(rt::Receiver<server::process::Notification> rx) {
    for (;;) {
        // Named: GCC 12 mishandles co_await inside a loop condition.
        auto item = co_await rx.recv();
        if (!item) break;
    }
}

// Spawns the app-server, hands its child to the round, initialises it, asks
// "setup/status" and tells the wizard; answers the client once it has one.
asio::awaitable<void> setup_boot(server::process::Launch launch, startup::launch::StartupRecorder& recorder,
                                 rt::OneShotSender<wizard::boot::SetupBoot> boot_tx,
                                 rt::OneShotSender<SetupChild> child_tx,
                                 rt::OneShotSender<std::shared_ptr<server::process::Client>> answer_tx) {
    using wizard::boot::SetupBoot;
    auto ex = co_await asio::this_coro::executor;
    auto spawned = spawn_app_server(ex, launch, kRoundsTarget);
    if (!spawned) {
        (void)boot_tx.send(SetupBoot{SetupBoot::Failed{std::move(spawned.error())}});
        co_return;
    }
    recorder.record("child_spawned");
    std::shared_ptr<server::process::Client> client = spawned->client;
    // A round that is gone drops the child, which kills its group.
    (void)child_tx.send(SetupChild{std::move(spawned->child),
                                   rt::ScopedTask(rt::spawn(ex, drain_notifications(std::move(spawned->notifications))))});
    bool initialized = true;
    try {
        (void)co_await startup::initialize_connection(*client);
    } catch (const Error& e) {
        observability::log(observability::Level::Warn, kRoundsTarget, "initialize failed", {{"error", e.full()}});
        initialized = false;
    }
    if (!initialized) {
        (void)boot_tx.send(SetupBoot{SetupBoot::NotStarted{}});
        co_return;
    }
    auto status = co_await credentials::auth::rpc::status(*client, std::nullopt);
    if (status) {
        (void)boot_tx.send(SetupBoot{SetupBoot::Booted{client, std::make_unique<credentials::auth::rpc::SetupStatus>(std::move(*status))}});
    } else if (status.error().kind == credentials::auth::rpc::SetupCallError::Kind::MethodNotFound) {
        (void)boot_tx.send(SetupBoot{SetupBoot::Unsupported{}});
    } else {
        (void)boot_tx.send(SetupBoot{SetupBoot::StatusFailed{status.error().message}});
    }
    (void)answer_tx.send(std::move(client));
}

}  // namespace

asio::awaitable<int> setup_round(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                 server::signal::ShutdownSignal& shutdown, const server::process::Launch& launch,
                                 startup::launch::StartupRecorder& recorder) {
    auto ex = co_await asio::this_coro::executor;
    auto [boot_tx, boot_rx] = rt::oneshot<wizard::boot::SetupBoot>();
    auto [child_tx, child_rx] = rt::oneshot<SetupChild>();
    auto [answer_tx, answer_rx] = rt::oneshot<std::shared_ptr<server::process::Client>>();
    auto [done_tx, done_rx] = rt::oneshot<bool>();
    rt::ScopedTask boot(rt::spawn(ex, run_then_signal(setup_boot(launch, recorder, std::move(boot_tx), std::move(child_tx),
                                                            std::move(answer_tx)),
                                                 std::move(done_tx))));
    wizard::OnboardingState state;
    SetupVerdict verdict =
        co_await run_setup_round(terminal, app, input, shutdown, state, wizard::boot::Boot::pending(std::move(boot_rx)));

    if (auto* exit = std::get_if<SetupVerdict::Exit>(&verdict.kind)) {
        // The boot gets a second to finish; then its child is killed and the
        // boot, whose requests now fail, is waited for.
        auto ended = co_await rt::timeout(std::chrono::seconds(1), done_rx.recv());
        if (!ended) {
            if (auto parts = child_rx.try_recv()) parts->child.kill_now();
            (void)co_await done_rx.recv();
        }
        co_return exit->code == 0 ? 0 : 1;
    }
    // Completion needs the booted client, so the boot has answered or is about to.
    auto& completed = std::get<SetupVerdict::Completed>(verdict.kind);
    auto client = co_await answer_rx.recv();
    auto parts = child_rx.try_recv();
    if (!client || !*client || !parts) throw Error("setup completed without an app-server");
    co_await exit::finish_setup(std::move(parts->child), std::move(*client), std::move(completed.warnings));
    co_return 0;
}

}  // namespace qarv::setup::rounds
