// Interrupting a turn that has not started yet: Esc before "turn/started" is
// remembered, and the turn that starts within 30 s is interrupted at once.
//
//   interrupt::interrupt_on_start(app);            // remember now
//   if (interrupt::take_interrupt_on_start(app))   // on "turn/started"
//       ... interrupt the new turn
#pragma once

#include <chrono>

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::interrupt {

using Clock = std::chrono::steady_clock;

inline constexpr auto kWindow = std::chrono::seconds(30);

// Remembers `now` as the instant the interrupt was asked for.
void interrupt_on_start(app::App& app, Clock::time_point now = Clock::now());
// A remembered request younger than 30 s (or lying in the future).
bool interrupt_pending(const app::App& app, Clock::time_point now = Clock::now());
// Clears the remembered request; true when it was still pending.
bool take_interrupt_on_start(app::App& app, Clock::time_point now = Clock::now());

}  // namespace qarv::message_queue::interrupt
