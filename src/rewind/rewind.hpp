// Rewind: lists the conversation's user prompts and rolls the session back to one.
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

namespace qarv::rewind {

// One request task's result; the guard keeps the task counted in flight until
// the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
};

struct Rewind {
    std::optional<rt::Sender<Event>> sender;
};

// Applies one result on the event loop; releases the task's in-flight count.
void apply_event(app::App&, Event event);

// Opens it from its slash command. Not built yet: the notice says so.
void start(app::App& app, server::process::Client& client);
// Double Escape on an empty composer: the rewind selection at the previous
// user message. Rewind is not built yet: nothing opens.
void prev(app::App& app, server::process::Client& client);

}  // namespace qarv::rewind
