// The model picker: lists the models the app-server offers and switches the active one.
//
// Its request tasks, and the settings screen's saves, report through the
// channel below; `apply_event` applies what they bring back.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// One model the app-server offers.
struct ModelOption {
    std::string alias;         // the value written to "/active_model"
    std::string display_name;  // shown in the list; the alias when the runtime names none
    bool operator==(const ModelOption&) const = default;
};

// A configuration write whose reply carries the new runtime value.
struct Updated {
    server::json::Json value;
};
// A runtime reload's result.
struct Reloaded {
    server::json::Json value;
};
// A write that failed; `toast` is the whole text shown for it, built by the
// task that failed.
struct Failed {
    std::string toast;
};

// One configuration task's outcome; the guard keeps the task counted in
// flight until the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
    std::variant<Updated, Reloaded, Failed> outcome;
};

struct ModelPicker {
    std::vector<ModelOption> options;  // in the runtime's "models" order
    std::string default_label;         // the name the "Default" row gives the default model
    std::optional<rt::Sender<Event>> sender;
};

// Applies one outcome on the event loop: a runtime value is applied, a failure
// shows its toast. Releases the task's in-flight count.
void apply_event(app::App& app, Event event);
// Refreshes the picker's list from a runtime value; the list is not built yet.
void apply_runtime(app::App& app, const server::json::Json& runtime);

// Opens it from its slash command. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);

}  // namespace qarv::model_picker
