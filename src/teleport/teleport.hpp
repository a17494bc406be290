// The teleport hand-over of a session to a remote workspace. Not built yet:
// nothing is ever busy, events are ignored and a prompt to hand over is kept
// as a prompt.
#pragma once

#include <optional>
#include <string>

#include "server/json.hpp"
#include "server/proto_questions.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::teleport {

// The pending teleport operation.
struct Teleport {
    bool busy = false;
    bool cancel_requested = false;  // Esc or Ctrl+C asked the running operation to stop
};

bool busy(const app::App& app);
// The reply of a teleport request; not built yet: dropped.
void apply_reply(app::App& app, server::process::Client& client, const server::json::Json& reply);

// A "qarvCode/teleport/event" of the current operation.
void on_event(app::App& app, server::process::Client& client, const server::json::Json& params);
// Starts handing the session over with `prompt`. Until teleport exists the
// prompt is queued as an ordinary prompt, so it is never lost.
void submit(app::App& app, server::process::Client& client, std::string prompt);

// The user's answer to the push question, a local form of the question dialog
// (cancelled included). Not built yet: there is no push question, so nothing asks.
void answer_push(app::App& app, server::process::Client& client, server::proto_questions::UserQuestionResult result);

// Starts handing the session over to the project `project_id`, which the
// project picker (`picker_id`) resolved or the user picked. Not built yet:
// nothing is sent.
void begin(app::App& app, server::process::Client& client, std::string picker_id, std::string project_id,
           std::optional<std::string> prompt);

// Opens it from its slash command. Not built yet: the notice says so.
void command(app::App& app, server::process::Client& client);

namespace request {
// Asks the running teleport operation to stop. No operation runs yet: nothing to do.
void cancel(app::App& app, server::process::Client& client);
}  // namespace request

}  // namespace qarv::teleport
