// The record of a session that ends, made by the exit sequence of the event
// loop and printed by the process entry.
//
//   ExitSummary s = co_await exit_summary::collect(app, client);
//   exit_summary::usage_since_baseline(app);   // the tokens counted so far
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::event_loop::exit_summary {

struct TokenUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

// What the exit path hands over: the session id only when the session can be
// resumed.
struct ExitSummary {
    std::optional<std::string> session_id;
    TokenUsage usage;
};

// How long the exit path waits for "session/log/read".
inline constexpr std::chrono::milliseconds kLogReadLimit{500};

// The usage since the baseline recorded when the session became ready (or was
// cleared): each counter less its baseline, never below zero; nothing without
// a baseline.
TokenUsage usage_since_baseline(const app::App& app);

// The summary of the session that ends: the token usage since the session's
// baseline, and the session id when the app-server reports (within
// kLogReadLimit) that its log is enabled and persisted. A failed or late
// answer, or no session, leaves the id out, so nothing is printed for it.
asio::awaitable<ExitSummary> collect(const app::App& app, server::process::Client& client);

}  // namespace qarv::event_loop::exit_summary
