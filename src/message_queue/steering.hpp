// Steering a pending prompt into the running turn.
#pragma once

#include <string>

#include "server/json.hpp"
#include "server/types.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::steering {

// Recognises the user entry that completes a steer; no steer is sent yet.
void history_added(app::App& app, server::process::Client& client, const server::json::Json& params);
void reconcile_snapshot(app::App& app, server::process::Client& client,
                        const server::types::PublicSessionState& state);
// Steers the pending queued prompt into the running turn; the queue keeps no
// server items yet, so there is nothing to steer.
void steer_pending(app::App& app, server::process::Client& client);
// A group replacement or a steer is in flight.
bool mutation_in_flight(const app::App& app);
// Holds `line` until the mutation ends; false when a prompt is already held.
bool defer_prompt(app::App& app, std::string line);

}  // namespace qarv::message_queue::steering
