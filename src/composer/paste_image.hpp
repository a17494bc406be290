// Pasted images: probes of pasted files that may be images to attach to the prompt.
//
// The screen itself is not built yet: its request tasks report through the
// channel below, and a result that arrives is logged and dropped.
#pragma once

#include <optional>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::paste_image {

// One request task's result; the guard keeps the task counted in flight until
// the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
};

struct PastedImages {
    std::optional<rt::Sender<Event>> sender;
};

// Applies one result on the event loop (the loop has released its in-flight count).
void apply_event(app::App&, Event event);

}  // namespace qarv::paste_image
