// Requests that hold a screen: while one is in flight its screen ignores keys
// or shows that it waits (a picker's open or select, a session delete, a
// rewind, a settings write, ...). None of them waits for good: each gives up
// after one shared limit and fails as "{method} timed out"
// (server::process::RequestTimedOut), so the screen shows its usual failure
// and takes keys again; the answer that comes later is dropped and logged.
//
//   Json r = co_await screen_request::request(*client, "session/delete", params);
//   screen_request::limit();   // 30 s, or QARV_SCREEN_REQUEST_TIMEOUT_MS
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/env.hpp"
#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}

namespace qarv::server::screen_request {

inline constexpr std::string_view kTimeoutVar = "QARV_SCREEN_REQUEST_TIMEOUT_MS";
inline constexpr std::chrono::milliseconds kDefaultLimit{30'000};
// A longer setting is cut to this.
inline constexpr std::chrono::milliseconds kLongestLimit{86'400'000};

// The limit: the variable's whole milliseconds (cut to kLongestLimit), or
// kDefaultLimit when it is unset or not a number.
std::chrono::milliseconds limit(const EnvLookup& env = process_env());

// `client.request` within `limit()`. The client must outlive the call's start
// only: the request holds the client from then on.
asio::awaitable<json::Json> request(process::Client& client, std::string method, json::Json params);

}  // namespace qarv::server::screen_request
