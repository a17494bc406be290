// Steering a pending prompt into the running turn.
#pragma once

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

}  // namespace qarv::message_queue::steering
