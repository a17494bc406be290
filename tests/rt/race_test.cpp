/*
 * Checks how race picks a winner, what happens to the losers and how the timeouts treat an
 * operation that is already ready. Scenarios build arms from small coroutines and turn the outcome
 * into text for one parameterised test. Arms that should lose hold a guard from a shared counter,
 * which must be back at zero when the loop has run dry. A separate test aborts the task that
 * awaits the race.
 */
#include "rt/race.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "support/loop.hpp"
#include "rt/spawn.hpp"

namespace qarv::rt {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using testing::run_on;

// Finishes without suspending, so it is ready the first time it is polled.
asio::awaitable<int> ready(int v) {
    co_return v;
}

asio::awaitable<int> after(std::chrono::milliseconds d, int v) {
    co_await sleep_for(d);
    co_return v;
}

// The unnamed guard lives in the coroutine frame, so the count drops only when that frame is
// destroyed. A loser left running would also hold the loop open for its 24 hours.
asio::awaitable<int> never(InFlight::Guard) {
    co_await sleep_for(24h);
    co_return -1;
}

asio::awaitable<int> fails_after(std::chrono::milliseconds d) {
    co_await sleep_for(d);
    throw std::runtime_error("failed");
}

struct RaceCase {
    const char* name;
    std::function<asio::awaitable<std::string>(InFlight&)> scenario;
    const char* expected;
};

class RaceBehaviour : public ::testing::TestWithParam<RaceCase> {};

// Every case also checks that no loser is left running afterwards.
TEST_P(RaceBehaviour, Outcome) {
    asio::io_context ctx;
    InFlight inflight;
    EXPECT_EQ(run_on(ctx, GetParam().scenario(inflight)), GetParam().expected);
    EXPECT_EQ(inflight.count(), 0u);
}

std::string won(std::size_t index, int value) {
    return "arm " + std::to_string(index) + " = " + std::to_string(value);
}

// Two arms are ready at once and the one listed first wins, giving "arm 0 = 1".
asio::awaitable<std::string> ready_first_wins(InFlight& f) {
    auto r = co_await race(ready(1), ready(2), never(f.enter()));
    // The index is checked before std::get, which throws for an alternative that is not held; a
    // wrong winner then shows up as -1 in the text.
    co_return won(r.index(), r.index() == 0 ? std::get<0>(r) : -1);
}

asio::awaitable<std::string> quicker_wins_unbiased(InFlight& f) {
    auto r = co_await race(never(f.enter()), after(1ms, 7));
    co_return won(r.index(), r.index() == 1 ? std::get<1>(r) : -1);
}

// A void arm has no value to print, so only the index is reported.
asio::awaitable<std::string> mixed_types_and_void(InFlight& f) {
    auto r = co_await race(never(f.enter()), sleep_for(1ms));
    co_return "arm " + std::to_string(r.index());
}

asio::awaitable<std::string> winner_error_is_rethrown(InFlight& f) {
    try {
        co_await race(fails_after(1ms), never(f.enter()));
    } catch (const std::runtime_error& e) {
        co_return std::string("threw ") + e.what();
    }
    co_return "no error";
}

asio::awaitable<std::string> timeout_ready_wins_with_zero(InFlight&) {
    auto [tx, rx] = channel<int>(1);
    (void)tx.try_send(5);
    // The value was queued beforehand, so recv is ready and beats a deadline that is due at once.
    // recv itself yields an optional, hence the two dereferences: the outer one is the timeout's,
    // the inner one the channel's.
    auto r = co_await timeout(0ms, rx.recv());
    co_return r ? "value " + std::to_string(**r) : std::string("elapsed");
}

asio::awaitable<std::string> timeout_past_deadline_ready_wins(InFlight&) {
    auto r = co_await timeout_at(Clock::now() - 1h, ready(3));
    co_return r ? "value " + std::to_string(*r) : std::string("elapsed");
}

asio::awaitable<std::string> timeout_elapses(InFlight& f) {
    auto r = co_await timeout(5ms, never(f.enter()));
    co_return r ? std::string("value") : std::string("elapsed");
}

asio::awaitable<std::string> timeout_op_in_time(InFlight&) {
    // The 10 s limit loses to the 1 ms operation; run_on runs the loop until no work is left, so a
    // limit timer that stayed pending would delay the test by that time.
    auto r = co_await timeout(10s, after(1ms, 8));
    co_return r ? "value " + std::to_string(*r) : std::string("elapsed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RaceBehaviour,
    ::testing::Values(RaceCase{"ready_first_wins", ready_first_wins, "arm 0 = 1"},
                      RaceCase{"quicker_wins_unbiased", quicker_wins_unbiased, "arm 1 = 7"},
                      RaceCase{"mixed_types_and_void", mixed_types_and_void, "arm 1"},
                      RaceCase{"winner_error_is_rethrown", winner_error_is_rethrown, "threw failed"},
                      RaceCase{"timeout_ready_wins_with_zero", timeout_ready_wins_with_zero, "value 5"},
                      RaceCase{"timeout_past_deadline_ready_wins", timeout_past_deadline_ready_wins,
                           "value 3"},
                      RaceCase{"timeout_elapses", timeout_elapses, "elapsed"},
                      RaceCase{"timeout_op_in_time", timeout_op_in_time, "value 8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Race, AbortingTheAwaiterCancelsEveryChild) {
    asio::io_context ctx;
    InFlight inflight;
    std::string outcome = "running";
    auto h = spawn(ctx.get_executor(), [](InFlight& f, std::string& out) -> asio::awaitable<void> {
        try {
            co_await race(never(f.enter()), never(f.enter()));
            out = "finished";
        } catch (const asio::system_error& e) {
            out = e.code() == asio::error::operation_aborted ? "aborted" : "other error";
        }
    }(inflight, outcome));
    // Lets the task start and park inside the race. Aborted before its first run, it would not
    // enter the try block and the outcome would stay "running".
    ctx.poll();
    EXPECT_EQ(inflight.count(), 2u);
    h.abort();
    // No restart is needed after poll, because the two sleeping arms are outstanding work and keep
    // the context from stopping.
    ctx.run();
    EXPECT_EQ(outcome, "aborted");
    EXPECT_EQ(inflight.count(), 0u);
}

}  // namespace
}  // namespace qarv::rt
