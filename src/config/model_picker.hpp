// The model picker: lists the models the app-server offers and switches the active one.
//
//   model_picker::apply_runtime(app, runtime);   // the list, the active and the default model
//   model_picker::open(app, client);             // from "/model"
//   model_picker::navigate(app.model_picker, true);
//   input::select_model(app, client);            // Enter: config/write, then config/reload
//
// Row 0 is "Default" (the app-server's default model, written as the empty
// alias); row i is option i - 1. Its request tasks, and the settings screen's
// saves, report through the channel below; `apply_event` applies what they
// bring back. Keys and the task are in config/picker_input.hpp, the drawing in
// ui/model_picker.hpp.
#pragma once

#include <cstddef>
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
    std::string active_alias;          // empty when the runtime names no active model
    bool pinned = false;               // the active model is chosen, not the default
    std::string default_label;         // the name the "Default" row gives the default model
    std::size_t selected = 0;          // the highlighted row
    std::size_t scroll = 0;            // the first row in view
    bool open = false;
    bool manual_scroll = false;        // the scrollbar moved the view; it no longer follows `selected`
    std::optional<rt::Sender<Event>> sender;
};

// The rows: "Default" and one per option.
std::size_t option_count(const ModelPicker& picker);
// The first option with this alias.
std::optional<std::size_t> model_index(const ModelPicker& picker, const std::string& alias);
// The row of the pinned active model, else 0.
std::size_t current_index(const ModelPicker& picker);
// Row 0 when nothing is pinned; the pinned model's row otherwise.
bool is_current(const ModelPicker& picker, std::size_t row);
// The alias of the highlighted row; empty for "Default" and for a row past the list.
std::string selected_alias(const ModelPicker& picker);

// An element of "models": an object with a string "alias".
std::optional<ModelOption> read_model(const server::json::Json& element);
// The display name of "defaultModelAlias", else the alias itself; empty
// when `config` is not an object.
std::string default_display_name(const server::json::Json& config);

// Applies one outcome on the event loop: a runtime value is applied (a reload
// also adds its status entry), a failure shows its toast. Releases the task's
// in-flight count.
void apply_event(app::App& app, Event event);
// Refreshes the list, the active and the default model from a runtime value
// ("/runtime/config"); the selection, the scroll and `open` stay.
void apply_runtime(app::App& app, const server::json::Json& runtime);

// Opens it from its slash command, on the pinned model's row.
void open(app::App& app, server::process::Client& client);
// One row up or down, stopping at the ends; the view follows the selection again.
void navigate(ModelPicker& picker, bool down);
void cancel(ModelPicker& picker);

}  // namespace qarv::model_picker
