// Interrupting a turn that has not started yet.
#pragma once

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::interrupt {

// Takes the pending interrupt-on-start request when it is younger than 30 s;
// true when one was taken. An older one is dropped.
bool take_interrupt_on_start(app::App& app);

}  // namespace qarv::message_queue::interrupt
