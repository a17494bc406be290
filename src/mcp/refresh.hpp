// Rediscovery of the MCP screen's sources: on "r", and in the background every
// 60 s while the screen is open.
//
//   refresh::refresh(app, client);               // one at a time (`refreshing`)
//   sel.set_deadline(arm, refresh::refresh_deadline(app));   // only while open
//   refresh::background_refresh(app, client);    // the deadline passed
//   Json result = co_await refresh::rediscover(client, params);
//
// A rediscovery is three requests, in order: "session/ready/wait",
// "connector_catalog/refresh" (a failure is logged and skipped) and
// "mcp_catalog/refresh", whose result is the answer. Its outcome comes back as
// `Refreshed`; a failure is only logged.
#pragma once

#include <asio/awaitable.hpp>

#include "mcp/mcp.hpp"

namespace qarv::mcp::refresh {

inline constexpr std::chrono::seconds kInterval{60};
inline constexpr std::chrono::seconds kNeverSet{3600};

// The instant the event loop waits for while the screen is open: the stored
// deadline, or an hour from now when none was set.
Instant refresh_deadline(const app::App& app);
// The deadline passed: the next one is a minute on, then `refresh`.
void background_refresh(app::App& app, server::process::Client& client);
// Starts the refresh task unless one is in flight, or without a session or channel.
void refresh(app::App& app, server::process::Client& client);
// The three requests; the result of "mcp_catalog/refresh". Throws the first
// failure of the first or last request.
asio::awaitable<Json> rediscover(server::process::Client& client, Json params);

}  // namespace qarv::mcp::refresh
