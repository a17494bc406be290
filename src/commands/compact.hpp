// Compaction: the app-server continues the conversation in a new session, and
// the client follows it there.
//
//   compact::start_compact(app, client, line);     // "/compact [instructions]"
//   if (auto h = compact::compacted_handoff(params)) compact::apply_compacted(app, *h);
//   else compact::settle_compact(app);
#pragma once

#include "server/types.hpp"

#include <optional>
#include <string>
#include <vector>

#include "commands/event/event.hpp"
#include "server/json.hpp"
#include "server/proto_children.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::compact {

// The session that continues the conversation.
struct Handoff {
    std::string session_id;
    std::vector<server::proto_children::PublicChildSession> child_sessions;
};

void start_compact(app::App& app, server::process::Client& client, const std::string& line);
// The event for a "session/compact" reply.
event::Payload compact_result(const std::string& status_id, const server::json::Json& reply);
// A "session/compacted" notification's hand-off: the id and child sessions of
// a "state" that decodes, else a non-empty "sessionId" alone; else none.
std::optional<Handoff> compacted_handoff(const server::json::Json& params);
// Switches to the hand-off's session: compaction ends, the session id and the
// child sessions are taken over.
void apply_compacted(app::App& app, Handoff handoff);
// The manual compaction's result: the switch, then the prompts queued for the
// old session are dropped (with a warning naming how many) and the status settles.
void apply_manual_compacted(app::App& app, const std::string& status_id,
                            const server::types::PublicSessionState& state);
// Compaction ended without a state.
void apply_failed(app::App& app, const std::string& status_id, const std::string& message);
// Compaction ends; nothing else changes.
void settle_compact(app::App& app);

}  // namespace qarv::commands::compact
