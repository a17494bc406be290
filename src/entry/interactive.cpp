#include "entry/interactive.hpp"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include "event_loop/app.hpp"
#include "event_loop/channels.hpp"
#include "common/error.hpp"
#include "credentials/mod.hpp"
#include "event_loop/event_handler.hpp"
#include "event_loop/event_loop.hpp"
#include "event_loop/helpers.hpp"
#include "observability/log.hpp"
#include "observability/logging.hpp"
#include "observability/sentry.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"
#include "setup/exit.hpp"
#include "setup/onboarding.hpp"
#include "setup/preloop.hpp"
#include "setup/rounds.hpp"
#include "startup/events.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_events.hpp"
#include "theme_detection/live.hpp"
#include "ui/highlight.hpp"
#include "ui/theme/theme.hpp"
#include "update_prompt/update_flow.hpp"
#include "utils/file_index.hpp"
#include "utils/history_manager.hpp"
#include "utils/startup_cache.hpp"
#include "startup/worktree/worktree_exit.hpp"
#include "startup/worktree/worktree_gate.hpp"
#include "composer/chat_input.hpp"
#include "startup/trust_folders.hpp"
#include "commands/agents.hpp"
#include "entry/cli.hpp"
#include "entry/session_exit.hpp"

namespace qarv::interactive {

namespace {

// Long enough to be read among the other start-up notices.
constexpr std::uint64_t kLogRefusalToastSeconds = 10;

// Grammars compile on a thread of their own, so that the first code block of
// a language never holds up a frame; the watch wakes the loop to draw it
// again, highlighted. The thread starts with the first compile; at the end
// compiles go back in place and the thread is joined.
class DeferredCompiles {
public:
    explicit DeferredCompiles(rt::WatchSender<std::uint64_t> done) {
        auto sender = std::make_shared<rt::WatchSender<std::uint64_t>>(std::move(done));
        ui::highlight::defer_compiles(
            [this](std::function<void()> job) {
                if (!pool_) pool_.emplace(1);
                asio::post(*pool_, std::move(job));
            },
            [sender] { sender->send(ui::highlight::compiles_done()); });
    }
    DeferredCompiles(const DeferredCompiles&) = delete;
    DeferredCompiles& operator=(const DeferredCompiles&) = delete;
    ~DeferredCompiles() {
        ui::highlight::defer_compiles({}, {});
        if (pool_) pool_->join();
    }

private:
    std::optional<asio::thread_pool> pool_;
};

using event_loop::EventLoop;
using server::process::Client;
using server::process::Notification;
using utils::startup_cache::StartupConfig;

server::signal::ShutdownSignal install_signals(const asio::any_io_executor& ex) {
    return with_context("install signal handlers", [&] { return server::signal::install(ex); });
}

// The directory of the first Ready event that names one: a worktree run's
// settled worktree.
std::optional<std::string> ready_cwd(const std::vector<startup::StartupEvent>& events) {
    for (const auto& event : events) {
        if (auto* ready = std::get_if<startup::StartupEvent::Ready>(&event.kind)) {
            if (ready->ready && ready->ready->cwd) return ready->ready->cwd;
        }
    }
    return std::nullopt;
}

// Passes the events of the early start's channel on to the loop's channel, so
// that the loop also owns a sender of its own for later handshakes. Ends when
// the early handshake has dropped its sender or the loop is gone.
asio::awaitable<void> forward_events(startup::EventReceiver from, startup::EventSender to) {
    for (;;) {
        auto event = co_await from.recv();
        if (!event) co_return;
        auto sent = co_await to.send(std::move(*event));
        if (!sent) co_return;
    }
}

// The terminal, however the start-up ends from here on: the guard restores the
// modes when released, the screen shows the cursor.
void leave_screen(std::optional<terminal::TerminalGuard>& guard, screen::Screen& screen) {
    guard.reset();
    terminal::release(screen.io());
}

// A started app-server connection and what its start leaves for the loop.
struct StartedServer {
    Client::Spawned connection;
    std::optional<startup::TrustGateSender> gate;             // answered by the trust dialog
    std::vector<startup::StartupEvent> buffered;              // events that came before the loop
    std::optional<std::optional<std::string>> pending_retry;  // a handshake the loop runs again
};

// What starting the app-server came to: the connection, or the exit status of a
// pre-loop round that ended the program.
using StartResult = std::variant<StartedServer, int>;

// What starting the app-server needs of the start-up so far.
struct StartContext {
    const asio::any_io_executor& ex;
    const server::process::Launch& launch;
    app::App& app;
    bool cold_start;
    bool key_present;
    const startup::EventSender& startup_tx;
    screen::Screen& screen;
    terminal::TerminalGuard& guard;
    startup::launch::StartupRecorder& recorder;
    rt::Receiver<tui::Event>& input;
    server::signal::ShutdownSignal& shutdown;
};

// Spawns the app-server and runs the handshake in the background.
StartedServer spawn_and_boot(const StartContext& ctx) {
    std::optional<Client::Spawned> spawned;
    std::optional<Error> failure;
    try {
        spawned.emplace(Client::spawn(ctx.ex, ctx.launch));
    } catch (const Error& e) {
        failure = e;
    }
    if (failure) {
        observability::log(observability::Level::Error, "qarv_rs::main", failure->full(),
                           {{"qarv_boundary", "startup"}, {"fatal", true}});
        failure->context("spawn app-server").mark_recorded();
        throw *failure;
    }
    ctx.recorder.record("child_spawned");
    auto [gate_tx, gate_rx] = startup::trust_gate();
    rt::spawn(ctx.ex, setup::boot::background_boot(
                          setup::boot::BootParams{ctx.app.agent_config, ctx.app.cwd, ctx.cold_start, ctx.app.resume},
                          spawned->client, ctx.startup_tx, std::move(gate_rx)));
    return StartedServer{std::move(*spawned), std::move(gate_tx), {}, std::nullopt};
}

// The app-server connection the loop runs on: the worktree run's early start,
// else the pre-loop round when no credential is present, else a plain spawn.
asio::awaitable<StartResult> start_app_server(const StartContext& ctx,
                                              std::optional<worktree_gate::EarlyWorktreeStart> early) {
    if (early) {
        rt::spawn(ctx.ex, forward_events(std::move(early->events), ctx.startup_tx));
        co_return StartedServer{Client::Spawned{std::move(early->client), std::move(early->notifications),
                                                std::move(early->server_closed), std::move(early->child)},
                                std::move(early->trust_gate), std::move(early->buffered), std::nullopt};
    }
    if (ctx.key_present) co_return spawn_and_boot(ctx);
    auto round = co_await setup::preloop::round(ctx.screen.terminal(), ctx.app, ctx.input, ctx.shutdown, ctx.launch,
                                                ctx.recorder);
    if (auto* exit = std::get_if<setup::preloop::PreloopEnd::Exit>(&round.kind)) co_return int{exit->status};
    auto& booted = *std::get<setup::preloop::PreloopEnd::Booted>(round.kind).boot;
    if (booted.warning) {
        if (auto ec = setup::exit::print_pre_tui_warning(*booted.warning, ctx.screen, ctx.guard))
            throw Error("show start-up warning", ec.message());
    }
    co_return StartedServer{Client::Spawned{std::move(booted.client), std::move(booted.notifications),
                                            std::move(booted.server_closed), std::move(booted.child)},
                            std::nullopt, {}, std::move(booted.server_version)};
}

}  // namespace

asio::awaitable<int> run(Inputs in, startup::launch::StartupRecorder& recorder) {
    auto ex = co_await asio::this_coro::executor;
    const cli::Cli& cli = *in.cli;

    // 1. Crash reporting before the session is ready.
    observability::sentry::init_pre_ready({{"entrypoint", "qarv-rs"}});

    // 2-3. Worktree request and agent settings.
    std::optional<server::types::WorktreeInput> worktree_request;
    if (!cli.setup) worktree_request = cli.worktree_request(cli.interactive_initial_prompt(in.piped));
    server::types::AgentConfig agent_config = cli.interactive_agent_config(in.workdir_text, worktree_request);

    // 4-5. Cached configuration and its theme.
    std::optional<StartupConfig> loaded = StartupConfig::load();
    const bool cold_start = !loaded;
    StartupConfig cached = loaded ? std::move(*loaded) : StartupConfig::defaults();
    // "auto" starts as the last run's answer; the terminal is asked once the
    // screen is open, and a different answer repaints.
    auto auto_theme = theme_detection::live::prepare(cached.theme, cached.auto_theme);
    recorder.mark("cache_loaded");

    // 6-7. A worktree is prepared on the plain console before the screen opens.
    const bool worktree_requested = agent_config.worktree.has_value();
    std::optional<server::signal::ShutdownSignal> signal;
    std::optional<worktree_gate::EarlyWorktreeStart> early;
    if (worktree_requested) {
        signal.emplace(install_signals(ex));
        bool interrupted = false;
        try {
            early.emplace(co_await worktree_gate::early_start(in.launch, in.workdir_text, cold_start, in.resume,
                                                              agent_config, *signal));
        } catch (const worktree_gate::PrepInterrupt&) {
            interrupted = true;
        }
        if (interrupted) {
            worktree_exit::print_dim("\nBye!");
            observability::sentry::flush();
            co_return 0;
        }
    }

    // 8-9. The pre-start update dialog, then the signals.
    if (auto status = co_await update_flow::maybe_run_startup_update_prompt(early ? &early->child : nullptr, cached)) {
        if (early) early->child.kill_now();
        observability::sentry::flush();
        co_return *status;
    }
    if (!signal) signal.emplace(install_signals(ex));

    // 10. The terminal.
    auto screen = screen::Screen::on_stdout(std::make_unique<terminal::StdTerminalIo>());
    auto entered = terminal::init(screen->io());
    if (!entered) throw Error("initialize terminal: " + entered.error().message());
    std::optional<terminal::TerminalGuard> guard;
    guard.emplace(std::move(entered->guard));
    recorder.record("terminal_ready");

    // 11. The workspace file index, rooted in the worktree when there is one.
    std::optional<std::string> index_root = in.workdir_text;
    if (early) {
        if (auto cwd = ready_cwd(early->buffered)) index_root = cwd;
    }
    auto file_index = std::make_shared<utils::file_index::FileIndex>(utils::file_index::FileIndex::start(
        ex, index_root ? std::optional<std::filesystem::path>(*index_root) : std::nullopt));

    // 12. The application state.
    auto app = std::make_unique<app::App>();
    app->executor = ex;
    app->initial_prompt = cli.interactive_initial_prompt(in.piped);
    app->teleport_requested = cli.teleport;
    app->agent_config = agent_config;
    app->composer->prompt_history.emplace(utils::history_manager::HistoryManager::load());
    setup::exit::HistoryFlush history = app->composer->prompt_history->persister();
    app->cwd = in.workdir_text;
    app->resume = std::move(in.resume);
    app->file_index = file_index;
    app->skills = cached.skills;
    agents::show_startup_agents(*app, cached);
    app->context_window = cached.context_window;
    app->context_tokens = 0;
    *app->startup_config = std::move(cached);
    recorder.mark("app_ready");

    // 13. Terminal input.
    auto [input_tx, input_rx] = rt::channel<tui::Event>(terminal_events::kChannelCapacity);
    auto_theme->start(ex, input_tx);
    terminal_events::Reader input_reader = terminal_events::spawn(ex, std::move(input_tx), auto_theme->replies());
    recorder.mark("input_started");

    // 14. --setup runs its round instead of a session.
    if (cli.setup) {
        int status =
            co_await setup::rounds::setup_round(screen->terminal(), *app, input_rx, *signal, in.launch, recorder);
        leave_screen(guard, *screen);
        setup::exit::exit_flushes(history, recorder);
        co_return status;
    }

    // 15. Start-up notices.
    event_handler::announce_resume(*app);
    event_handler::show_dangerous_directory_warning(*app);
    if (auto refusal = observability::logging::file_refusal())
        app->show_toast(std::move(*refusal), app::ToastLevel::Warning, kLogRefusalToastSeconds);

    // 16-17. The first frame, from the cached configuration.
    const bool key_present = worktree_requested || credentials::default_key_present();
    if (key_present && !worktree_requested) {
        event_loop::helpers::draw_synchronized(screen->terminal(), [&](tui::Frame& f) { app->draw(f); });
        recorder.record("first_draw");
        startup::launch::mark_first_draw();
    }

    // 18. The app-server child.
    auto [startup_tx, startup_rx] = startup::event_channel();
    StartResult start = co_await start_app_server(
        StartContext{ex, in.launch, *app, cold_start, key_present, startup_tx, *screen, *guard, recorder, input_rx,
                     *signal},
        std::move(early));
    early.reset();
    if (auto* status = std::get_if<int>(&start)) {
        leave_screen(guard, *screen);
        setup::exit::exit_flushes(history, recorder);
        co_return *status;
    }
    StartedServer& started = std::get<StartedServer>(start);

    // 19. Wire the application state.
    if (started.gate) app->trust_folders->gate = std::move(*started.gate);
    auto [compiled_tx, compiled_rx] = rt::watch<std::uint64_t>(ex, 0);
    DeferredCompiles compiles(std::move(compiled_tx));
    auto ui = channels::connect(*app);
    rt::Sender<config_fields::Loaded> config_tx = ui.config_tx;
    auto sources = std::move(ui).sources(std::move(started.connection.notifications), std::move(startup_rx),
                                         file_index->version(), file_index->rankings(), std::move(compiled_rx));

    // 20. The loop object.
    auto loop = std::make_unique<EventLoop>(EventLoop{
        .terminal = std::move(screen),
        .guard = std::move(guard),
        .app = std::move(app),
        .client = std::move(started.connection.client),
        .child = std::move(started.connection.child),
        .launch = in.launch,
        .config_tx = std::move(config_tx),
        .sources = std::move(sources),
        .input_rx = std::move(input_rx),
        .server_closed = std::move(started.connection.server_closed),
        .signal = std::move(*signal),
        .startup_tx = std::move(startup_tx),
        .cold_start = cold_start,
        .input_reader = input_reader,
        .print_summary = &session_exit::print_session_resume_message,
    });

    // The rounds around the loop.
    if (started.pending_retry) {
        setup::retry_handshake(ex, *loop, std::nullopt, std::move(*started.pending_retry), false);
        loop = setup::rounds::paint_relaunch(std::move(loop), recorder);
    }
    auto result =
        co_await setup::rounds::run_rounds(std::move(loop), std::move(started.buffered), history, recorder);
    if (auto* exit = std::get_if<setup::rounds::RoundsResult::Exit>(&result.kind)) co_return exit->status;

    auto& finished = std::get<setup::rounds::RoundsResult::Finished>(result.kind).exit;
    if (history) history->flush();
    recorder.flush();
    if (finished.result) {
        std::string message = "event loop failed";
        try {
            std::rethrow_exception(finished.result);
        } catch (const Error& e) {
            message = e.message();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        if (observability::sentry::is_environmental(finished.result)) {
            observability::log(observability::Level::Warn, "qarv_rs::main", message, {{"qarv_boundary", "event_loop"}});
        } else {
            observability::log(observability::Level::Error, "qarv_rs::main", message,
                               {{"qarv_boundary", "event_loop"}, {"fatal", true}});
        }
        Error failure(message);
        throw failure.mark_recorded();
    }
    observability::sentry::flush();
    co_return 0;
}

}  // namespace qarv::interactive
