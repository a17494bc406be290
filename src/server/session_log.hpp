// Whether a session can be resumed later: its log must be enabled and persisted,
// as "session/log/read" reports.
//
//   bool ok = co_await session_log::is_resumable(client, id, 500ms);   // never throws
//   session_log::log_resumable(result);                                // the pure check
#pragma once

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::server::session_log {

// True only when "/log/enabled" and "/log/persisted" of a "session/log/read"
// result are both JSON true.
bool log_resumable(const json::Json& result);

// "session/log/read" {"sessionId"} under `limit`: true only when the log is
// enabled and persisted; a failed or late answer is false.
asio::awaitable<bool> is_resumable(process::Client& client, std::string session_id,
                                   std::chrono::milliseconds limit);

}  // namespace qarv::server::session_log
