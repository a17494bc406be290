/*
 * Checks the interval's schedule arithmetic and the sleeps built on the steady clock. Most tests
 * pass made-up time points to poll_tick, reset and skip_until, so their results do not depend on
 * how fast the machine runs. The last two wait on a real loop and check only lower bounds for
 * elapsed time, since a wake-up may come late.
 */
#include "rt/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/loop.hpp"

namespace qarv::rt {
namespace {

using namespace std::chrono_literals;
using testing::PrintTo;
using testing::run_on;

// An interval with a 10 ms period started at t0, polled at the given offsets
// (ms); each case lists which polls take a tick and where the next one is due.
struct IntervalCase {
    const char* name;
    std::vector<int> polls_ms;
    std::string expected;  // per poll: "tick@<next>" or "-@<next>"
};

class IntervalSchedule : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalSchedule, SkipsMissedTicks) {
    // A fixed base: only offsets from it matter, and the real clock is not read.
    const auto t0 = Clock::time_point(1000s);
    Interval iv(10ms, t0);
    std::string trace;
    for (int at : GetParam().polls_ms) {
        const bool ticked = iv.poll_tick(t0 + std::chrono::milliseconds(at));
        const auto next =
            std::chrono::duration_cast<std::chrono::milliseconds>(iv.next() - t0).count();
        if (!trace.empty()) trace += ' ';
        trace += (ticked ? "tick@" : "-@") + std::to_string(next);
    }
    EXPECT_EQ(trace, GetParam().expected);
}

// A late tick moves the schedule to the next multiple of the period, not to one period after the
// poll. Polled at 17, the tick due at 10 fires and the next is due at 20, not 27. Polled at 35,
// the ticks due at 10, 20 and 30 fire as one and the next is due at 40, so the poll at 36 takes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalSchedule,
    ::testing::Values(
        IntervalCase{"first_tick_is_immediate", {0, 0, 5}, "tick@10 -@10 -@10"},
        IntervalCase{
            "on_time_ticks_follow_the_period", {0, 10, 21, 30}, "tick@10 tick@20 tick@30 tick@40"},
        IntervalCase{
            "late_by_less_than_a_period_keeps_schedule", {0, 17, 20}, "tick@10 tick@20 tick@30"},
        IntervalCase{
            "missed_ticks_fire_once_then_realign", {0, 35, 36, 40}, "tick@10 tick@40 -@40 tick@50"},
        IntervalCase{"exactly_on_a_later_tick", {0, 30, 40}, "tick@10 tick@40 tick@50"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interval, ResetMovesTheNextTickOnePeriodOn) {
    const auto t0 = Clock::time_point(1000s);
    Interval iv(10ms, t0);
    ASSERT_TRUE(iv.poll_tick(t0));
    // Unlike a late poll, reset drops the old grid: the next tick is 7 + 10 = 17, so the poll at
    // 10, due under the old schedule, takes nothing.
    iv.reset(t0 + 7ms);
    EXPECT_FALSE(iv.poll_tick(t0 + 10ms));
    EXPECT_EQ(iv.next(), t0 + 17ms);
    EXPECT_TRUE(iv.poll_tick(t0 + 17ms));
    EXPECT_THROW(Interval(0ms), std::invalid_argument);
}

// An interval with a 10 ms period started at t0, its first tick taken, then
// skipped to `skip_ms`: where the next tick falls.
struct SkipCase {
    const char* name;
    int skip_ms;
    int next_ms;
};

class IntervalSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(IntervalSkip, KeepsTheScheduleWithoutFiring) {
    const auto t0 = Clock::time_point(1000s);
    Interval iv(10ms, t0);
    ASSERT_TRUE(iv.poll_tick(t0));
    // The next tick becomes the first one on the grid at or after the given time: 37 gives 40,
    // while 50 stays at 50. Skipping to 4 changes nothing, because the next tick is already at 10.
    iv.skip_until(t0 + std::chrono::milliseconds(GetParam().skip_ms));
    EXPECT_EQ(iv.next(), t0 + std::chrono::milliseconds(GetParam().next_ms));
    EXPECT_FALSE(iv.poll_tick(iv.next() - 1ms)) << "a dropped tick fired";
    EXPECT_TRUE(iv.poll_tick(iv.next()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalSkip,
    ::testing::Values(SkipCase{"before_the_next_tick", 4, 10}, SkipCase{"exactly_on_the_next_tick", 10, 10},
                      SkipCase{"between_later_ticks", 37, 40}, SkipCase{"exactly_on_a_later_tick", 50, 50},
                      SkipCase{"far_ahead", 100'001, 100'010}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interval, TickWaitsOnTheLoop) {
    asio::io_context ctx;
    const auto start = Clock::now();
    Interval iv(20ms, start);
    // The closure is a temporary captured by reference, which holds because run_on finishes the
    // coroutine before this full expression ends.
    auto waited = run_on(ctx, [&]() -> asio::awaitable<Clock::duration> {
        const auto first = co_await iv.tick();
        const auto second = co_await iv.tick();
        // tick() yields the time the tick was scheduled for, not the time of waking, so exact
        // equality holds.
        EXPECT_EQ(first, start);
        EXPECT_EQ(second, start + 20ms);
        co_return Clock::now() - start;
    }());
    EXPECT_GE(waited, 20ms);
}

TEST(Sleep, UntilDeadlineOnTheSteadyClock) {
    asio::io_context ctx;
    const auto deadline = Clock::now() + 30ms;
    run_on(ctx, sleep_until(deadline));
    EXPECT_GE(Clock::now(), deadline);
    run_on(ctx, sleep_until(Clock::now() - 1h));  // a past deadline returns at once
}

}  // namespace
}  // namespace qarv::rt
