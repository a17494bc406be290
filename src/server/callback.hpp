// Requests the app-server sends to us. Only "callback/call" is served: the server asks
// the user for an approval ("approval") or for answers ("user_input") during a turn.
//
//   auto note = handle_server_request(id, method, params, ctx);   // never waits
//   if (note) sink.push(*note, bytes);        // "callback/call", params untouched
//
// Every well-formed callback is acknowledged at once with
// {"jsonrpc":"2.0","id":N,"result":{"callbackId":C,"accepted":true}}. Then, with
// callbacks denied (headless mode, mcp), a served kind is answered on the spot by a
// "callback/result" denial request, whose reply a waiter task watches: a failed
// denial is logged and reported as "__callback_result_failed" (params: the failure
// text). Otherwise a served kind goes to the event loop as a notification.
// A malformed callback/call is answered with the JSON-RPC error -32602, any other
// method with -32601. Log target "qarv_rs::server::callback".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/json.hpp"
#include "server/process.hpp"
#include "server/reader.hpp"

namespace qarv::server::callback {

inline constexpr std::string_view kTarget = "qarv_rs::server::callback";

std::optional<process::Notification> handle_server_request(std::uint64_t id, const std::string& method,
                                                            std::optional<json::Json> params,
                                                            reader::RouteContext& ctx);

// Queues the automatic denial of a callback of `kind` and starts its waiter; nothing
// for a kind other than "approval" and "user_input". An empty `session_id` takes the
// active session, or stays empty.
void send_deny(std::string_view kind, const std::string& callback_id, std::string session_id,
               reader::RouteContext& ctx);

// The denial output of a kind, or nothing for a kind that is not served.
std::optional<json::Json> denial_output(std::string_view kind);

}  // namespace qarv::server::callback
