// Biased select over 40 arms, the shape of the event loop: one signal-like
// arm, two timers (one disabled), a deadline, 35 channels and a watch.
// "Ready" turns find an item on the last channel without parking; "Parked"
// turns wait until another task sends, so each costs a park and a wake-up.
#include "rt/select.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "rt/spawn.hpp"

namespace {

using namespace qarv::rt;
using namespace std::chrono_literals;

constexpr int kTurns = 1000;
constexpr int kChannels = 35;

struct Arms {
    explicit Arms(asio::io_context& ctx)
        : ex(ctx.get_executor()),
          signal(ex, [this]() -> asio::awaitable<void> { co_await signal_rx.recv(); }),
          frame(16'667'000ns, Clock::now() + 1h),
          blink(500ms, Clock::now() + 1h),
          sel(ex) {
        std::tie(signal_tx, signal_rx) = channel<int>(1);
        std::tie(flag_tx, flag_rx) = watch<bool>(ex, false);
        for (int i = 0; i < kChannels; ++i) {
            auto [tx, rx] = channel<int>(64);
            txs.push_back(std::move(tx));
            rxs.push_back(std::move(rx));
        }
        sel.on_ready(signal, [this](std::monostate) { ++handled; });
        frame_arm = sel.on_tick(frame, [this] { ++handled; });
        sel.on_tick(blink, [this] { ++handled; });
        deadline_arm = sel.on_deadline([this] { ++handled; });
        for (auto& rx : rxs) sel.on_recv(rx, [this](int) { ++handled; });
        sel.on_change(flag_rx, [this](std::optional<bool>) { ++handled; });
    }
    asio::any_io_executor ex;
    Sender<int> signal_tx;
    Receiver<int> signal_rx;
    Pending<void> signal;
    Interval frame, blink;
    WatchSender<bool> flag_tx;
    WatchReceiver<bool> flag_rx;
    std::vector<Sender<int>> txs;
    std::vector<Receiver<int>> rxs;
    Select sel;
    Select::ArmId frame_arm = 0, deadline_arm = 0;
    long handled = 0;
};

// Per turn the guards and deadlines are set again, as the event loop does.
void set_guards(Arms& a) {
    a.sel.set_enabled(a.frame_arm, false);
    a.sel.set_deadline(a.deadline_arm, std::nullopt);
}

void run_until(asio::io_context& ctx, asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr) { done = true; });
    while (!done) ctx.run_one();
}

void BM_Select40Ready(benchmark::State& state) {
    asio::io_context ctx;
    Arms a(ctx);
    for (auto _ : state) {
        run_until(ctx, [](Arms& arms) -> asio::awaitable<void> {
            for (int i = 0; i < kTurns; ++i) {
                (void)arms.txs.back().try_send(i);
                set_guards(arms);
                benchmark::DoNotOptimize(co_await arms.sel.next());
            }
        }(a));
    }
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_Select40Ready);

void BM_Select40Parked(benchmark::State& state) {
    asio::io_context ctx;
    Arms a(ctx);
    auto [go_tx, go_rx] = channel<int>(1);
    // The producer sends one item on the last arm each time it is asked to.
    ScopedTask producer(
        spawn(ctx.get_executor(), [](Receiver<int> go, Sender<int> out) -> asio::awaitable<void> {
            while (auto v = co_await go.recv()) (void)out.try_send(*v);
        }(std::move(go_rx), a.txs.back())));
    for (auto _ : state) {
        run_until(ctx, [](Arms& arms, Sender<int>& go) -> asio::awaitable<void> {
            for (int i = 0; i < kTurns; ++i) {
                (void)go.try_send(i);
                set_guards(arms);
                benchmark::DoNotOptimize(co_await arms.sel.next());
            }
        }(a, go_tx));
    }
    state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_Select40Parked);

}  // namespace
