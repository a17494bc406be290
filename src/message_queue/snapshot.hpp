// The session's turn queue as the app-server reports it.
#pragma once

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::snapshot {

// Reconciles the local queue with a "turn/queueUpdated" queue. The queue panel
// is not built yet: nothing to reconcile.
void sync(app::App& app, const server::json::Json& queue);

}  // namespace qarv::message_queue::snapshot
