#include "rt/spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "rt/time.hpp"

namespace qarv::rt {
namespace {

using namespace std::chrono_literals;

// Each case spawns one task holding an in-flight guard and reports how the task
// ended; the guard shows that its frame was released on every path.
struct SpawnCase {
    const char* name;
    // Builds the task; `note` records how far it got.
    std::function<asio::awaitable<void>(Receiver<int>& rx, std::string& note)> task;
    // What happens to the handle after spawning: "abort now", "abort later", "keep".
    const char* action;
    const char* expected_note;
};

class SpawnBehaviour : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnBehaviour, EndsAndReleases) {
    const SpawnCase& c = GetParam();
    asio::io_context ctx;
    InFlight inflight;
    auto [tx, rx] = channel<int>(1);
    std::string note;
    auto body = [](InFlight::Guard guard, asio::awaitable<void> inner) -> asio::awaitable<void> {
        co_await std::move(inner);
        guard.release();
    };
    TaskHandle h = spawn(ctx.get_executor(), body(inflight.enter(), c.task(rx, note)));
    const std::string action = c.action;
    if (action == "abort now") h.abort();
    if (action == "abort later") {
        ctx.poll();  // the task runs up to its wait
        h.abort();
    }
    ctx.run();
    EXPECT_TRUE(h.is_finished());
    EXPECT_EQ(inflight.count(), 0u);
    EXPECT_EQ(note, c.expected_note);
    h.abort();  // aborting a finished task does nothing
}

asio::awaitable<void> waits_on_channel(Receiver<int>& rx, std::string& note) {
    note = "waiting";
    auto got = co_await rx.recv();
    note = got ? "got a value" : "saw the end";
}

asio::awaitable<void> sleeps_long(Receiver<int>&, std::string& note) {
    note = "sleeping";
    co_await sleep_for(1h);
    note = "woke";
}

asio::awaitable<void> fails(Receiver<int>&, std::string& note) {
    note = "failing";
    throw std::runtime_error("boom");
    co_return;
}

asio::awaitable<void> finishes(Receiver<int>&, std::string& note) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    note = "done";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnBehaviour,
    ::testing::Values(SpawnCase{"abort_while_receiving", waits_on_channel, "abort later", "waiting"},
                      SpawnCase{"abort_while_sleeping", sleeps_long, "abort later", "sleeping"},
                      SpawnCase{"abort_before_first_run", sleeps_long, "abort now", ""},
                      SpawnCase{"failure_stays_in_the_task", fails, "keep", "failing"},
                      SpawnCase{"runs_to_its_end", finishes, "keep", "done"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScopedTask, DroppingAbortsAndMovingKeepsTheTask) {
    asio::io_context ctx;
    InFlight inflight;
    auto task = [](InFlight::Guard) -> asio::awaitable<void> { co_await sleep_for(1h); };
    ScopedTask kept;
    {
        ScopedTask first(spawn(ctx.get_executor(), task(inflight.enter())));
        ScopedTask dropped(spawn(ctx.get_executor(), task(inflight.enter())));
        ctx.poll();
        EXPECT_EQ(inflight.count(), 2u);
        kept = std::move(first);
    }
    ctx.poll();
    EXPECT_EQ(inflight.count(), 1u);
    EXPECT_FALSE(kept.is_finished());
    kept = ScopedTask();
    ctx.run();
    EXPECT_EQ(inflight.count(), 0u);
}

}  // namespace
}  // namespace qarv::rt
