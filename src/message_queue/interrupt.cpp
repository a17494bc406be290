/*
 * Keeps a single instant in the queue controller; a newer request overwrites the older one.
 */
#include "message_queue/interrupt.hpp"

#include <utility>

#include "event_loop/app.hpp"
#include "message_queue/events.hpp"

namespace qarv::message_queue::interrupt {

namespace {
// An age of 29 s is pending, exactly 30 s is not.
bool pending_at(Clock::time_point asked, Clock::time_point now) { return asked > now || now - asked < kWindow; }
}  // namespace

void interrupt_on_start(app::App& app, Clock::time_point now) { app.queue->interrupt_on_start = now; }

bool interrupt_pending(const app::App& app, Clock::time_point now) {
    return app.queue->interrupt_on_start && pending_at(*app.queue->interrupt_on_start, now);
}

bool take_interrupt_on_start(app::App& app, Clock::time_point now) {
    // Clears the request even when it has expired, so it cannot reach a later turn.
    auto asked = std::exchange(app.queue->interrupt_on_start, std::nullopt);
    return asked && pending_at(*asked, now);
}

}  // namespace qarv::message_queue::interrupt
