#include "message_queue/interrupt.hpp"

#include <chrono>

#include "event_loop/app.hpp"

namespace qarv::message_queue::interrupt {

bool take_interrupt_on_start(app::App& app) {
    auto asked = std::exchange(app.queue.interrupt_on_start, std::nullopt);
    return asked && app::Clock::now() - *asked < std::chrono::seconds(30);
}

}  // namespace qarv::message_queue::interrupt
