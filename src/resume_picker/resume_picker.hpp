// The saved-session picker. Its list requests are not built yet: results that
// arrive are dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/types.hpp"
#include "tui/input.hpp"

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
    // The picker resumed a session while the session was starting.
    bool attached = false;
};

// The first 8 bytes of a session id when byte 8 starts a character, else the whole id.
std::string short_id(std::string_view id);

// The start-up session list when the resume choice is the picker: the choice
// becomes "new session" (a second list is not applied) and the picker opens
// with the listed sessions. Other choices drop the list.
void open_listed(app::App& app, const server::json::Json& listed);
// Opens the picker; the picker's screen is not built yet, so it stays closed.
void begin(app::App& app);

namespace notice {
// Shows a session state's history in the transcript, following the bottom; the
// loaded history is laid out batch by batch from its newest end.
void load_history(app::App& app, const server::types::PublicSessionState& state);
// Ends a mouse drag, its auto-scroll and the text selection, and follows the bottom.
void scroll_to_bottom(app::App& app);
// Makes `state` the open picker's restore point; the picker keeps no preview yet.
void rebase(app::App& app, const server::types::PublicSessionState& state);
}  // namespace notice

// The loop has released the in-flight count before calling this.
void apply_event(app::App& app, server::process::Client& client, Event event);
// A key while the picker is showing; the picker's keys are not built yet.
void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);

// Opens it from its slash command. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);

}  // namespace qarv::resume_picker
