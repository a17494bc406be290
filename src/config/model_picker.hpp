// The model picker: lists the models the app-server offers and switches the active one.
//
// The screen itself is not built yet: its request tasks report through the
// channel below, and a result that arrives is logged and dropped.
#pragma once

#include <optional>

#include "rt/channel.hpp"
#include "server/json.hpp"
#include "rt/inflight.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::model_picker {

// One request task's result; the guard keeps the task counted in flight until
// the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
};

struct ModelPicker {
    std::optional<rt::Sender<Event>> sender;
};

// Applies one result on the event loop; releases the task's in-flight count.
void apply_event(app::App&, Event event);
// Refreshes the picker's list from a runtime value; the list is not built yet.
void apply_runtime(app::App& app, const server::json::Json& runtime);

// Opens it from its slash command. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);

}  // namespace qarv::model_picker
