// Telemetry: named events with a property map, queued on the telemetry channel
// (64 waiting at most) and delivered with "telemetry/record" while a session
// exists. Nothing is retried; a full queue drops the event with a warning.
//
//   enqueue(app, "qarv.user_cancelled_action", props)   // never waits
//   send(ex, client, session_id, event)                  // spawns one delivery
//   co_await flush(client, session_id, rx)               // at the stop: what is queued
//
// Events carry no user text: a command is recorded by its name only, a copy by
// its length. Properties are ordered by key bytes and leave in that order.
// `flush` delivers everything queued at once and gives up after one second, so
// the session stop that follows is never held back by slow replies.
#pragma once

#include <chrono>
#include <map>
#include <memory>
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

using Json = server::json::Json;
// Property names in byte order, each with its JSON value.
using Properties = std::map<std::string, Json>;

struct TelemetryEvent {
    std::string name;  // starts with "qarv."
    Properties properties;
};

using Sender = rt::Sender<TelemetryEvent>;

// The longest `flush` waits for the replies of what it sent.
inline constexpr std::chrono::seconds kFlushLimit{1};

// Queues one event without waiting. Without a sending end it is dropped
// silently; a full or closed queue drops it with the warn line
// "telemetry queue full; dropping event" naming it. `record` is the same, for
// features that hold a ready property map.
void enqueue(const std::optional<Sender>& tx, std::string name, Properties properties);
void record(const std::optional<Sender>& tx, std::string name, Properties properties);
// Through the application state's sending end; a JSON object is taken as `bmap` takes it.
void enqueue(app::App& app, std::string name, Properties properties);
void enqueue(app::App& app, std::string name, const Json& properties);

// "qarv.user_copied_text": `text_length`, the copied text's characters.
void user_copied_text(app::App& app, std::string_view text);
// "qarv.slash_command_used": the command's name without its leading "/"s, and
// its type ("builtin" or "skill"). Callers pass the name, never arguments.
void slash_command_used(app::App& app, std::string_view command, std::string_view command_type);
// "qarv.voice_mode_toggled" with the new value.
void voice_mode_toggled(app::App& app, bool enabled);
// "qarv.user_cancelled_action" with the action ("interrupt_agent", ...).
void user_cancelled_action(app::App& app, std::string_view action);

// The properties of "qarv.at_mention_inserted" from the app-server's mention
// statistics, or nothing when they count no mention.
std::optional<Properties> mention_properties(const std::optional<Json>& stats, std::string_view message_id);
// Queues "qarv.at_mention_inserted" when `mention_properties` gives a map.
void at_mention_inserted(const std::optional<Sender>& tx, const std::optional<Json>& stats,
                         std::string_view message_id);
void record_mentions(const std::optional<Sender>& tx, const std::optional<Json>& stats, std::string_view message_id);

// A JSON object as a property map; an empty map for any other value.
Properties bmap(const Json& value);

// The params of "telemetry/record": sessionId, name, properties (in key order)
// and correlateLastRequest, in this order.
Json record_params(std::string_view session_id, const TelemetryEvent& event, bool correlate_last_request = false);

// Spawns one `deliver` on `ex` and returns at once.
void send(const asio::any_io_executor& ex, server::process::Client& client, std::string session_id,
          TelemetryEvent event);
// Sends the event and waits for the reply; a failure is the debug line
// "telemetry record failed" with `error` and `name`, nothing more.
asio::awaitable<void> deliver(std::shared_ptr<server::process::Client> client, std::string session_id,
                              TelemetryEvent event);
// Takes every event queued now, delivers them all at once and completes when
// all are done, or after `limit`, abandoning the replies still outstanding.
asio::awaitable<void> flush(server::process::Client& client, std::string session_id, rt::Receiver<TelemetryEvent>& rx,
                            std::chrono::milliseconds limit = kFlushLimit);

}  // namespace qarv::telemetry
