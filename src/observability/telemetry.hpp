// Telemetry: named events with a property map, queued on the telemetry channel
// and delivered with "telemetry/record" while a session is attached.
//
//   enqueue(app, name, props)        queues one event (dropped when the queue is full)
//   send(client, session_id, event)  delivers one event
//   flush(client, session_id, rx)    at exit: what is still queued
//
// Delivery is not built yet: events are logged at DEBUG and dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "rt/channel.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::telemetry {

struct TelemetryEvent {
    std::string name;               // starts with "qarv."
    server::json::Json properties;  // an object
};

void enqueue(app::App& app, std::string name, server::json::Json properties);
// "qarv.slash_command_used": the command without its leading "/"s, and its type
// ("builtin" or "skill").
void slash_command_used(app::App& app, std::string_view command, std::string_view command_type);
// "qarv.user_cancelled_action" with the action ("interrupt_agent", ...).
void user_cancelled_action(app::App& app, std::string_view action);
// "qarv.at_mention_inserted" with the mention summary, when it counts any.
void record_mentions(const std::optional<rt::Sender<TelemetryEvent>>& tx, const std::optional<server::json::Json>& mentions);
// A JSON object as a property map with its members in ascending key order; an
// empty object for any other value.
server::json::Json bmap(const server::json::Json& value);
void send(server::process::Client& client, std::string session_id, TelemetryEvent event);
// Takes every queued event without waiting for more and delivers them.
asio::awaitable<void> flush(server::process::Client& client, std::string session_id,
                            rt::Receiver<TelemetryEvent>& rx);

}  // namespace qarv::telemetry
