// Steering the head group of the queue into the running turn
// ("session/turn/queue/steer"), and the rules every queue mutation in flight
// (a group replacement or a steer) imposes on the rest of the queue.
//
//   steering::steer_pending(app, client)      empty Enter while a turn runs
//   steering::history_added(app, client, p)   the "turn_steer" user entry ends the steer
//   steering::reconcile_snapshot(app, client, state)   a session snapshot settles it
//   steering::mutation_in_flight(app), defer_prompt(app, text), flush_deferred(app, client)
#pragma once

#include <string>

#include "message_queue/model.hpp"
#include "server/json.hpp"
#include "server/types.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::steering {

bool mutation_in_flight(const app::App& app);
// Holds `text` until the mutation ends; false (the text dropped) when one is held.
bool defer_prompt(app::App& app, std::string text);
// Queues the held prompt, if any, as a new prompt without images.
void flush_deferred(app::App& app, server::process::Client& client);
// True when a steer was started or scheduled behind a replacement.
bool steer_pending(app::App& app, server::process::Client& client);
// The result of a steer request.
void settled(app::App& app, server::process::Client& client, events::Steered steered);
// True when the entry completed the steer in flight.
bool history_added(app::App& app, server::process::Client& client, const server::json::Json& params);
void reconcile_snapshot(app::App& app, server::process::Client& client,
                        const server::types::PublicSessionState& state);
// Ends the steer in flight as completed: the group's sent members leave.
void finish(app::App& app, server::process::Client& client, const std::string& group);
// A turn started for `queue_item_id`; true (and the steer cleared) when it was
// the steered item.
bool turn_started(app::App& app, const std::string& queue_item_id);

}  // namespace qarv::message_queue::steering
