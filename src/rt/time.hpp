// Time on the loop: sleeping until a deadline, and periodic intervals.
//
//   co_await rt::sleep_until(deadline);   // steady clock
//   co_await rt::sleep_for(50ms);
//
//   rt::Interval frame(16'667'000ns);     // first tick due at once
//   co_await frame.tick();                // waits for the next due tick
//   frame.poll_tick(now);                 // takes a due tick without waiting
//   frame.reset();                        // next tick one full period from now
//   frame.skip_until(t);                  // ticks due before t are dropped unfired
//
// Missed ticks are skipped: when the loop was busy for longer than a period,
// one tick fires and the next one falls on the original schedule (start plus a
// whole number of periods) after now; there is never a burst of catch-up ticks.
// Aborting a sleep or a tick throws operation_aborted. Loop thread only.
#pragma once

#include <chrono>

#include "rt/detail/wait.hpp"

namespace qarv::rt {

using Clock = detail::Clock;

asio::awaitable<void> sleep_until(Clock::time_point deadline);
asio::awaitable<void> sleep_for(Clock::duration duration);

class Interval {
  public:
    // The first tick is due at `start` (now by default).
    explicit Interval(Clock::duration period, Clock::time_point start = Clock::now());

    // Waits until the next tick is due and takes it; returns its scheduled time.
    asio::awaitable<Clock::time_point> tick();

    // Takes the tick when one is due at `now`; false otherwise.
    bool poll_tick(Clock::time_point now);

    // Restarts the schedule: the next tick is due one period after `now`.
    void reset(Clock::time_point now = Clock::now());

    // Drops, without firing them, the ticks due before `t`: the next tick is the
    // first one of the schedule at or after `t`. A timer left unpolled while it
    // had nothing to do comes back on the ticks it would have kept.
    void skip_until(Clock::time_point t);

    Clock::time_point next() const { return next_; }
    Clock::duration period() const { return period_; }

  private:
    Clock::duration period_;
    Clock::time_point next_;
};

}  // namespace qarv::rt
