// "/stress 5900" through the real notification path: the stress task fills the
// client's notification queue and the dispatcher applies every entry to the
// transcript, with one frame drawn per 16 applied entries (about what the frame
// tick allows at 10,000 entries per second). Reports entries per second and the
// resident memory the run added per 1,000 entries. The task paces itself at one
// entry per 100 us, so a loop that keeps up shows about 10,000 entries per
// second; the time the loop spends applying and drawing per entry
// (loop_us_per_entry) shows how much faster it could go.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "commands/stress.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "server/process.hpp"
#include "tui/buffer.hpp"
#include "tui/diff_terminal.hpp"

namespace {

using qarv::server::process::Notification;

constexpr std::uint64_t kEntries = 5900;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

void BM_Stress5900(benchmark::State& state) {
    double rss_per_1000 = 0;
    std::chrono::steady_clock::duration in_loop{};
    for (auto _ : state) {
        state.PauseTiming();
        asio::io_context io;
        auto [tx, rx] = qarv::rt::channel<Notification>(qarv::server::process::kNotificationCapacity);
        auto client = std::make_shared<qarv::server::process::Client>(
            std::make_shared<qarv::server::process::Connection>(), qarv::server::process::WriterSender(), tx);
        auto app = std::make_unique<qarv::app::App>();
        app->executor = io.get_executor();
        app->session.id = "s";
        app->set_status(qarv::app::Status::idle());
        qarv::tui::Buffer frame_buffer(qarv::tui::Rect{0, 0, 120, 40});
        const long before = resident_kib();
        state.ResumeTiming();

        qarv::commands::stress::toggle(*app, *client, std::to_string(kEntries));
        std::uint64_t applied = 0;
        while (applied < kEntries) {
            io.poll();
            const auto batch_start = std::chrono::steady_clock::now();
            while (auto n = rx.try_recv()) {
                (void)qarv::event_handler::apply_notification(*app, *client, std::move(*n));
                if (++applied % 16 == 0) {
                    qarv::tui::Frame frame(frame_buffer, qarv::tui::Rect{0, 0, 120, 40});
                    app->draw(frame);
                }
            }
            in_loop += std::chrono::steady_clock::now() - batch_start;
        }

        state.PauseTiming();
        rss_per_1000 = static_cast<double>(resident_kib() - before) * 1000.0 / kEntries;
        app.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
    state.counters["rss_kib_per_1000"] = rss_per_1000;
    state.counters["loop_us_per_entry"] =
        std::chrono::duration<double, std::micro>(in_loop).count() / static_cast<double>(state.iterations() * kEntries);
}
BENCHMARK(BM_Stress5900)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
