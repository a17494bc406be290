// What the headless run needs of its app-server connection, so that the run's
// logic is written once over the real client and over a scripted one in tests.
//
//   Json result = co_await conn.request("session/start", params);   // throws qarv::Error "{method} failed"
//   conn.notify("initialized", Json::object());                     // throws qarv::Error
//   std::optional<Notification> n = co_await conn.next_notification();  // nothing once the queue ended
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "server/json.hpp"
#include "server/process.hpp"

namespace qarv::headless {

using server::json::Json;

// An inbound notification, as the client's reader queues it.
using Notification = server::process::Notification;

class Connection {
public:
    virtual ~Connection() = default;
    virtual asio::awaitable<Json> request(std::string method, Json params) = 0;
    virtual void notify(std::string method, Json params) = 0;
    virtual asio::awaitable<std::optional<Notification>> next_notification() = 0;
    // The session automatic callback denials name when a callback carries none.
    virtual void set_active_session(std::optional<std::string> session_id) = 0;
};

}  // namespace qarv::headless
