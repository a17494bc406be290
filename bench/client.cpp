// The app-server connection against qarv-replay: request round trips (one at a time,
// and 64 in flight), and the intake of history/entryUpdated notifications with the
// memory they hold while parked behind a full queue.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "server/process.hpp"

namespace {

// Bytes currently allocated through operator new. Atomic, since the operators below can be called
// from any thread.
std::atomic<long long> g_live{0};

}  // namespace

// Replaces the allocator for the whole program, so it has to stand outside the namespace. A
// request for zero bytes asks for one, because malloc(0) may return null, which would be taken for
// a failure here. What is counted is the usable size of the block, which can exceed n; delete
// subtracts the same measure, so the two cancel out.
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    g_live += static_cast<long long>(malloc_usable_size(p));
    return p;
}
// The size has to be read before the block is freed.
void operator delete(void* p) noexcept {
    if (p) g_live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace qarv::server;
using json::Json;
using process::Client;

constexpr int kCount = 100000;

// Resolves the running binary and climbs two levels: /out/bench/client leads to /out/qarv-replay.
std::filesystem::path replay_bin() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "qarv-replay";
}

// The process id in the name keeps parallel runs apart, while later calls in one process overwrite
// the same file. The temporary stream closes at the end of its statement, so the fixture is
// complete before the child is spawned.
Client::Spawned start(asio::io_context& io, const Json& fixture) {
    const auto path = std::filesystem::temp_directory_path() / ("qarv-bench-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << fixture.dump();
    return Client::spawn(io.get_executor(), process::Launch{replay_bin().string(), {path.string()}, std::nullopt});
}

// Runs one coroutine to its end on the given loop. The explicit stop lets run() return while the
// client's own tasks are still pending, and restart() clears that stopped state so the same loop
// can be run again, as the memory benchmark does. An exception from the coroutine leaves through
// io.run(); a loop that runs out of work before the coroutine is done aborts the program.
template <typename F>
void run(asio::io_context& io, F make) {
    bool done = false;
    asio::co_spawn(io, make(), [&](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
        done = true;
        io.stop();
    });
    io.restart();
    io.run();
    if (!done) std::abort();
}

const Json kPing = Json::parse(R"({"replies":[{"method":"ping","result":{"ok":true}}],"builtinAgent":false})");

asio::awaitable<void> sequential(std::shared_ptr<Client> client, int n) {
    for (int i = 0; i < n; ++i) {
        Json params{{"i", i}};
        co_await client->request("ping", std::move(params));
    }
}

// Works in batches, not as a sliding window: all replies of a batch are awaited before the next
// batch is sent. With 100,000 requests and a window of 64 that is 1,562 full batches and a last
// one of 32.
asio::awaitable<void> windowed(std::shared_ptr<Client> client, int n, int window) {
    std::vector<process::ReplySlot> slots;
    for (int sent = 0; sent < n;) {
        slots.clear();
        for (int k = 0; k < window && sent < n; ++k, ++sent) slots.push_back(*client->send_now("ping", {{"i", sent}}));
        for (auto& slot : slots) (void)co_await slot.recv();
    }
}

void BM_RequestRoundTrip(benchmark::State& state) {
    const int window = static_cast<int>(state.range(0));
    for (auto _ : state) {
        asio::io_context io;
        // Starting the child is inside the timed loop; its cost is spread over the 100,000
        // requests.
        auto s = start(io, kPing);
        if (window == 1)
            run(io, [&] { return sequential(s.client, kCount); });
        else
            run(io, [&] { return windowed(s.client, kCount, window); });
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
// Wall time is used because part of the work happens in the child process, which this process's
// CPU time leaves out.
BENCHMARK(BM_RequestRoundTrip)->Arg(1)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

asio::awaitable<void> ping(std::shared_ptr<Client> client) {
    Json params = Json::object();
    co_await client->request("ping", std::move(params));
}

asio::awaitable<void> drain(qarv::rt::Receiver<process::Notification>& rx, int n) {
    for (int i = 0; i < n; ++i) (void)co_await rx.recv();
}

const Json kEntryUpdated = Json::parse(
    R"({"type":"notify","method":"history/entryUpdated","params":{"sessionId":"replay-session-1","entryId":"e-1","patch":[{"op":"append","path":"/content/0/text","value":"some streamed text"}],"eventId":1}})");

// Copies the ping fixture and puts the notifications ahead of its reply, so a single ping sets
// them all off and its reply marks their end.
Json notes_before_ping(int count) {
    Json fixture = kPing;
    fixture["replies"][0]["before"] =
        Json::array({Json{{"type", "repeat"}, {"count", count}, {"actions", {kEntryUpdated}}}});
    return fixture;
}

asio::awaitable<void> ping_and_drain(std::shared_ptr<Client> client, qarv::rt::Receiver<process::Notification>& rx,
                                     int n) {
    // The request is sent without waiting for its reply, so that the notifications coming before
    // that reply are read as they arrive.
    auto slot = *client->send_now("ping", Json::object());
    co_await drain(rx, n);
    (void)co_await slot.recv();
}

// 100,000 notifications read by a loop that keeps up with them.
void BM_NotificationIntake(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        auto s = start(io, notes_before_ping(kCount));
        run(io, [&] { return ping_and_drain(s.client, s.notifications, kCount); });
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Memory held per notification while the loop reads nothing: 512 queued, the rest
// parked (30,000 frames stay below the 8 MiB backlog cap).
void BM_ParkedNotificationMemory(benchmark::State& state) {
    constexpr int kParkedCount = 30000;
    // The same notification as a compact JSON-RPC message, to compare the memory held with the
    // size on the wire.
    const std::size_t frame_bytes = json::to_compact(Json{{"jsonrpc", "2.0"},
                                                          {"method", kEntryUpdated["method"]},
                                                          {"params", kEntryUpdated["params"]}})
                                        .size();
    double held = 0;
    for (auto _ : state) {
        asio::io_context io;
        auto s = start(io, notes_before_ping(kParkedCount));
        // Taken after the start, so that the memory of the client itself stays out of the
        // difference.
        const long long before = g_live.load();
        run(io, [&] { return ping(s.client); });
        // The reply has come in behind the notifications, so they are all held at this point. This
        // must be read before the drain below takes them out.
        held = static_cast<double>(g_live.load() - before) / kParkedCount;
        run(io, [&] { return drain(s.notifications, kParkedCount); });
    }
    state.counters["held_bytes_per_note"] = held;
    state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
}
BENCHMARK(BM_ParkedNotificationMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NotificationIntake)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
