/*
 * Asks the app-server for a session's log state and reduces the reply to one yes or no.
 */
#include "server/session_log.hpp"

#include "rt/race.hpp"
#include "server/process.hpp"

namespace qarv::server::session_log {

bool log_resumable(const json::Json& result) {
    using Pointer = json::Json::json_pointer;
    auto is_true = [&](const char* at) {
        const Pointer p(at);
        // The order matters: at() throws on a missing path and get<bool>() on a value that is not
        // a boolean.
        return result.contains(p) && result.at(p).is_boolean() && result.at(p).get<bool>();
    };
    return result.is_object() && is_true("/log/enabled") && is_true("/log/persisted");
}

asio::awaitable<bool> is_resumable(process::Client& client, std::string session_id,
                                   std::chrono::milliseconds limit) {
    json::Json params = json::Json::object();
    params["sessionId"] = std::move(session_id);
    std::string method = "session/log/read";
    auto reply = co_await rt::timeout(limit, client.request_err(std::move(method), std::move(params)));
    // The first test covers the time limit, the second the request's own error.
    co_return reply && *reply && log_resumable(**reply);
}

}  // namespace qarv::server::session_log
