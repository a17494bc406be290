// The saved-session picker. Its list requests are not built yet: results that
// arrive are dropped.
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

namespace qarv::resume_picker {

struct Event {
    rt::InFlight::Guard guard;
};

struct ResumePicker {
    std::optional<rt::Sender<Event>> sender;
    bool open = false;
};

// The loop has released the in-flight count before calling this.
void apply_event(app::App& app, server::process::Client& client, Event event);

}  // namespace qarv::resume_picker
