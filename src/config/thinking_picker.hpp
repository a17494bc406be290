// The thinking-level picker: the levels the active model accepts, the one in
// force marked. Enter writes "/models/{alias}/thinking" and reloads the
// runtime; the outcome shows in the transcript.
//
//   thinking_picker::apply_runtime(app, runtime);  // the levels and the one in force
//   thinking_picker::open(app, client);            // from "/thinking"
//   thinking_picker::navigate(app.thinking_picker, true);   // wraps around
//   input::select_thinking(app, client);           // Enter
//
// Keys and the write task are in config/picker_input.hpp, the drawing in
// ui/thinking_picker.hpp.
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

namespace qarv::thinking_picker {

// The write task's outcome: the reload's result, or the whole error text.
struct Event {
    rt::InFlight::Guard guard;
    std::variant<server::json::Json, std::string> outcome;
};

struct ThinkingPicker {
    std::vector<std::string> levels;  // in the runtime's order; empty until one names a level
    std::string current;              // the level in force; empty until the runtime names one
    std::size_t selected = 0;         // below levels.size() whenever there are levels
    bool open = false;
    std::optional<rt::Sender<Event>> sender;
};

// The first level equal to `level`.
std::optional<std::size_t> index_of(const std::vector<std::string>& levels, const std::string& level);
// The highlighted level; empty without levels.
std::string selected_level(const ThinkingPicker& picker);

// Applies the write task's outcome on the event loop: a reload result is
// applied and reported with a status entry, an error text becomes a
// "command_error" entry. Releases the task's in-flight count.
void apply_event(app::App& app, Event event);
// Takes the level in force and the level list from the active model
// ("/runtime/config/activeModel"); an empty or unreadable list keeps the old
// one, a new list highlights the level in force, else the first.
void apply_runtime(app::App& app, const server::json::Json& runtime);

// Opens it on the level in force, else on the first.
void open(app::App& app, server::process::Client& client);
// One level down or up, wrapping at both ends; nothing without levels.
void navigate(ThinkingPicker& picker, bool down);
void cancel(ThinkingPicker& picker);

}  // namespace qarv::thinking_picker
