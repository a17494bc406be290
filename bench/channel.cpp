// Bounded channel: a request/reply round trip between two tasks on one loop,
// and the non-waiting send/receive pair.
#include "rt/channel.hpp"

#include <benchmark/benchmark.h>

#include "rt/spawn.hpp"

namespace {

using namespace qarv::rt;

// Each iteration spawns one ping task; a thousand trips spread that cost thin, and the item count
// below is per trip.
constexpr int kTrips = 1000;

asio::awaitable<void> echo(Receiver<int> requests, Sender<int> replies) {
    while (auto v = co_await requests.recv()) (void)co_await replies.send(*v);
}

// Each reply is awaited before the next request goes out, so one request at most is in flight
// whatever the capacity. The channel ends are references and must outlive the task.
asio::awaitable<void> ping(Sender<int>& requests, Receiver<int>& replies, int trips) {
    for (int i = 0; i < trips; ++i) {
        (void)co_await requests.send(i);
        benchmark::DoNotOptimize(co_await replies.recv());
    }
}

void BM_ChannelRoundTrip(benchmark::State& state) {
    asio::io_context ctx;
    auto [req_tx, req_rx] = channel<int>(static_cast<std::size_t>(state.range(0)));
    auto [rep_tx, rep_rx] = channel<int>(static_cast<std::size_t>(state.range(0)));
    ScopedTask server(spawn(ctx.get_executor(), echo(std::move(req_rx), std::move(rep_tx))));
    for (auto _ : state) {
        // The loop is stepped until ping ends, because the echo task goes on waiting for requests
        // between iterations.
        bool done = false;
        asio::co_spawn(ctx, ping(req_tx, rep_rx, kTrips), [&](std::exception_ptr) { done = true; });
        while (!done) ctx.run_one();
    }
    state.SetItemsProcessed(state.iterations() * kTrips);
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(1)->Arg(64);

void BM_ChannelTrySendTryRecv(benchmark::State& state) {
    // Each send is followed by a receive, so the queue holds one value at most and does not fill
    // up.
    auto [tx, rx] = channel<int>(64);
    for (auto _ : state) {
        (void)tx.try_send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelTrySendTryRecv);

}  // namespace
