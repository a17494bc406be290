// Sign-in to a connector.
//
// The screen itself is not built yet: its request tasks report through the
// channel below, and a result that arrives is logged and dropped. Opening it
// for a connector leaves the MCP screen as it is.
#pragma once

#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::connector_auth {

// One request task's result; the guard keeps the task counted in flight until
// the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
};

struct ConnectorAuthApp {
    std::optional<rt::Sender<Event>> sender;
};

// Opens the sign-in screen for the connector `name`; not built yet: only logged.
void open(app::App& app, server::process::Client& client, const std::string& name);
// Applies one result on the event loop; releases the task's in-flight count.
void apply_event(app::App&, server::process::Client&, Event event);

}  // namespace qarv::connector_auth
