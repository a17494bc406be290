// The event loop at rest: a quiet application (attached, idle, no animation,
// no cursor blink) over a recording terminal, run for one second of wall time
// per iteration. With nothing to do only the voice (50 ms), loading (100 ms)
// and mascot (160 ms) timers wake it, 36.25 turns a second; the figure
// reported is the thread's CPU time per such turn, plus the CPU time per idle
// second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <csignal>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "event_loop/app.hpp"
#include "event_loop/channels.hpp"
#include "event_loop/event_loop.hpp"
#include "server/signal.hpp"
#include "startup/events.hpp"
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

constexpr double kIdleTurnsPerSecond = 1000.0 / 50 + 1000.0 / 100 + 1000.0 / 160;

void BM_IdleTurn(benchmark::State& state) {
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
    app.startup_config->disable_welcome_banner_animation = true;
    app.set_app_focus(false);
    auto ui = channels::connect(app);
    loop->config_tx = ui.config_tx;
    auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
    auto [stx, srx] = startup::event_channel();
    loop->startup_tx = stx;
    auto [wtx, wrx] = rt::watch<std::uint64_t>(io.get_executor(), 0);
    loop->sources = std::move(ui).sources(std::move(nrx), std::move(srx), std::move(wrx));
    auto [itx, irx] = rt::channel<tui::Event>(256);
    loop->input_rx = std::move(irx);
    auto [ctx, crx] = rt::watch<bool>(io.get_executor(), false);
    loop->server_closed = std::move(crx);
    auto [writer_tx, writer_rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
    loop->client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(),
                                                             writer_tx, ntx);
    event_loop::EventLoop& running = *loop;
    asio::co_spawn(io, running.steady(), asio::detached);
    // Let the first ticks (all due at once) and the first frame pass.
    io.run_for(std::chrono::milliseconds(200));

    double cpu_total = 0;
    double wall_total = 0;
    for (auto _ : state) {
        double cpu0 = thread_cpu_seconds();
        auto wall0 = std::chrono::steady_clock::now();
        io.restart();
        io.run_for(std::chrono::seconds(1));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        double cpu = thread_cpu_seconds() - cpu0;
        cpu_total += cpu;
        wall_total += wall;
        state.SetIterationTime(cpu / (wall * kIdleTurnsPerSecond));
    }
    state.counters["cpu_per_idle_second_us"] = cpu_total / wall_total * 1e6;
    ::raise(SIGINT);
    io.restart();
    io.run_for(std::chrono::milliseconds(200));
}
BENCHMARK(BM_IdleTurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace
