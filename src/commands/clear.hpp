// "/clear" (also "/new", "/clean"): a new conversation. The screen is emptied
// at once; a task probes whether the old session can be resumed, then asks the
// app-server to clear the history, and the Cleared event switches to the new
// session and sends the seed prompt typed after the command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/event/event.hpp"
#include "server/json.hpp"
#include "server/proto_children.hpp"
#include "server/types.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::clear {

// A prompt waiting to be sent, under its local id.
struct QueuedPrompt {
    std::string id;
    std::string text;
    bool operator==(const QueuedPrompt&) const = default;
};

// The text after the command, trimmed; none when empty.
std::optional<QueuedPrompt> seed(const app::App& app, const std::string& line);
void clear_history(app::App& app, server::process::Client& client, const std::string& line);
// The event for a "session/history/clear" reply.
event::Payload cleared(const server::json::Json& reply, std::optional<std::string> previous,
                       std::optional<QueuedPrompt> seed);
void apply_cleared(app::App& app, std::string session_id, const std::optional<server::types::TokenUsage>& usage,
                   std::vector<server::proto_children::PublicChildSession> child_sessions);
// "New conversation started.", with how to resume the previous session.
// `previous` is the full id: `qarv --resume` takes the exact id.
std::string new_conversation_text(const std::optional<std::string>& previous);
// Sends the seed as the first prompt of `session_id`; a failure comes back as
// an Error event.
void start_seed_turn(app::App& app, server::process::Client& client, std::string session_id, QueuedPrompt seed);
// The whole Cleared event: switch, text, seed.
void apply_event(app::App& app, server::process::Client& client, event::Cleared cleared);

}  // namespace qarv::commands::clear
