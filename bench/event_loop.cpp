// The program at rest: the event loop over a recording terminal, with the
// app-server's frame reader on a pipe and the terminal-input task on another,
// all on one runtime thread as in the program, run for one second of wall time
// per iteration. Every tick any of them runs is counted: the handlers the
// runtime ran and the times the thread woke (its voluntary context switches),
// both per second, with the thread's CPU time per idle second.
//
// `first_screen` 0 is a quiet application (attached, idle, no animation, no
// cursor blink): nothing has work, so nothing should wake. 1 is the first
// screen as a user sees it: the composer focused (the cursor blinks, 500 ms)
// and the mascot animating (160 ms, resting 5 to 20 s between its cycles).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "event_loop/app.hpp"
#include "event_loop/channels.hpp"
#include "event_loop/event_loop.hpp"
#include "server/reader.hpp"
#include "server/signal.hpp"
#include "startup/events.hpp"
#include "terminal/terminal_events.hpp"
#include "utils/startup_cache.hpp"

namespace {

using namespace qarv;

class NullIo final : public terminal::TerminalIo {
public:
    std::error_code write(std::string_view) override { return {}; }
    std::error_code flush() override { return {}; }
    std::error_code enable_raw() override { return {}; }
    std::error_code disable_raw() override { return {}; }
    std::error_code size(terminal::Size& out) override {
        out = {120, 40};
        return {};
    }
};

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long thread_wakeups() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A pipe whose write end stays open: the reading side waits without end.
struct QuietPipe {
    int read_end = -1, write_end = -1;
    QuietPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) read_end = fds[0], write_end = fds[1];
    }
    ~QuietPipe() {
        if (write_end >= 0) ::close(write_end);
    }
};

void BM_IdleSecond(benchmark::State& state) {
    const bool first_screen = state.range(0) != 0;
    asio::io_context io(1);
    // Fields left out start empty and are filled below.
    auto loop = std::make_unique<event_loop::EventLoop>(event_loop::EventLoop{
        .terminal = std::make_unique<screen::Screen>(std::make_unique<NullIo>(), nullptr,
                                                     std::make_unique<tui::TestBackend>(120, 40)),
        .app = std::make_unique<app::App>(),
        .signal = server::signal::install(io.get_executor()),
    });
    loop->guard.emplace(loop->terminal->io(), false);
    app::App& app = *loop->app;
    app.session.id = "s-1";
    app.set_status(app::Status::idle());
    app.startup_config->disable_welcome_banner_animation = !first_screen;
    app.set_app_focus(first_screen);
    auto ui = channels::connect(app);
    loop->config_tx = ui.config_tx;
    auto [ntx, nrx] = rt::channel<server::process::Notification>(server::process::kNotificationCapacity);
    auto [stx, srx] = startup::event_channel();
    loop->startup_tx = stx;
    auto [wtx, wrx] = rt::watch<std::uint64_t>(io.get_executor(), 0);
    loop->sources = std::move(ui).sources(std::move(nrx), std::move(srx), std::move(wrx));
    auto [itx, irx] = rt::channel<tui::Event>(terminal_events::kChannelCapacity);
    loop->input_rx = std::move(irx);
    auto [ctx, crx] = rt::watch<bool>(io.get_executor(), false);
    loop->server_closed = std::move(crx);
    auto [writer_tx, writer_rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
    auto conn = std::make_shared<server::process::Connection>();
    loop->client = std::make_shared<server::process::Client>(conn, writer_tx, ntx);

    // The app-server's output and the terminal, both silent.
    QuietPipe server_out, tty;
    server::reader::spawn(io.get_executor(), asio::posix::stream_descriptor(io, server_out.read_end), ntx, conn,
                          writer_tx, std::move(ctx));
    auto input = terminal_events::spawn(io.get_executor(), std::move(itx), terminal_events::Source{tty.read_end, false});

    event_loop::EventLoop& running = *loop;
    asio::co_spawn(io, running.steady(), asio::detached);
    // Let the first ticks (all due at once) and the first frame pass.
    io.run_for(std::chrono::milliseconds(200));

    double cpu_total = 0, wall_total = 0, handlers = 0, wakeups = 0;
    for (auto _ : state) {
        const double cpu0 = thread_cpu_seconds();
        const long woke0 = thread_wakeups();
        const auto wall0 = std::chrono::steady_clock::now();
        io.restart();
        handlers += static_cast<double>(io.run_for(std::chrono::seconds(1)));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = thread_cpu_seconds() - cpu0;
        wakeups += static_cast<double>(thread_wakeups() - woke0);
        cpu_total += cpu;
        wall_total += wall;
        state.SetIterationTime(cpu);
    }
    state.counters["handlers_per_second"] = handlers / wall_total;
    state.counters["wakeups_per_second"] = wakeups / wall_total;
    state.counters["cpu_per_idle_second_us"] = cpu_total / wall_total * 1e6;
    input.cancel();
    ::raise(SIGINT);
    io.restart();
    io.run_for(std::chrono::milliseconds(200));
}
BENCHMARK(BM_IdleSecond)->ArgName("first_screen")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

}  // namespace
