// The one path by which every settings change reaches the app-server: a
// `config/write` request for the attached session. The front end keeps no
// configuration file of its own.
//
//   std::vector<Json> ops{config_write::set_op("/theme", "nord")};
//   auto reply = co_await config_write::write(client, session_id, std::move(ops), "app-server config update");
//   if (!reply) log(reply.error());        // one line of text
//   else apply((*reply)["runtime"]);
//
// A write never touches the application state; it runs inside its caller's task.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::config_write {

using server::json::Json;

// {"op": "set", "path": path, "value": value, "targetLayer": null}: the null
// lets the app-server choose its default layer.
Json set_op(std::string_view path, Json value);

// Sends `config/write` {"sessionId", "ops", "reason", "reloadRuntime": false}.
// The result is the whole reply, or one error text: the request error's own
// message ("config/write failed"), or what `mutation_error` finds in the reply.
asio::awaitable<tl::expected<Json, std::string>> write(std::shared_ptr<server::process::Client> client,
                                                       std::string session_id, std::vector<Json> ops,
                                                       std::string reason);

// The refusal a reply carries: "Invalid configuration edit" when "rejected" is
// true, else its string "failures" joined by "; "; nothing for any other reply.
std::optional<std::string> mutation_error(const Json& reply);

}  // namespace qarv::config_write
