/*
 * Sleeps on a steady timer and keeps a periodic schedule in `next_`, the time of the next tick.
 * tick() loops over poll_tick() and sleep_until(), and taking a tick moves `next_` forward. The
 * constructor rejects periods of zero or less, which the divisions by `period_` rely on.
 */
#include "rt/time.hpp"

#include <stdexcept>

namespace qarv::rt {

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(Clock::duration duration) {
    co_await sleep_until(Clock::now() + duration);
}

Interval::Interval(Clock::duration period, Clock::time_point start)
    : period_(period), next_(start) {
    if (period <= Clock::duration::zero())
        throw std::invalid_argument("interval period must be positive");
}

bool Interval::poll_tick(Clock::time_point now) {
    if (now < next_) return false;
    const auto late = now - next_;
    // With period 10 and `next_` 100, now = 104 gives 110, and now = 125 gives 125 + (10 - 5) =
    // 130. The result is always later than `now`.
    if (late < period_)
        next_ += period_;
    else
        next_ = now + (period_ - late % period_);
    return true;
}

asio::awaitable<Clock::time_point> Interval::tick() {
    for (;;) {
        // Read first, because poll_tick() advances `next_`.
        const auto due = next_;
        if (poll_tick(Clock::now())) co_return due;
        co_await sleep_until(next_);
    }
}

void Interval::reset(Clock::time_point now) {
    next_ = now + period_;
}

void Interval::skip_until(Clock::time_point t) {
    if (t <= next_) return;
    const auto late = t - next_;
    // Rounds up to whole periods: with period 10 and `next_` 100 in clock units, t = 125 gives (25
    // + 9) / 10 = 3 and so 130, while t = 120 gives exactly 120.
    next_ += period_ * ((late + period_ - Clock::duration(1)) / period_);
}

}  // namespace qarv::rt
