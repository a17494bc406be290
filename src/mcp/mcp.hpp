// The plug-in (MCP) server screen. While it is open its server list is
// refreshed in the background on a deadline. The screen's requests are not
// built yet: results that arrive are dropped.
#pragma once

#include <chrono>
#include <optional>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::mcp {

using Instant = std::chrono::steady_clock::time_point;

struct Event {
    rt::InFlight::Guard guard;
};

struct MCPApp {
    std::optional<rt::Sender<Event>> sender;
    bool open = false;
    std::optional<Instant> refresh_at;
};

// Applies one result; releases the task's in-flight count.
void apply_event(app::App& app, server::process::Client& client, Event event);
// Refreshes the screen's servers from "/runtime/mcp"; the list is not built yet.
void apply_runtime(app::App& app, const server::json::Json& runtime);

namespace notices {
// Start-up notices about plug-in servers that failed or need sign-in; not built yet.
void show_post_init_notices(app::App& app, const server::json::Json& runtime);
}  // namespace notices

namespace refresh {
// When the open screen refreshes next; none while closed.
std::optional<Instant> refresh_deadline(const app::App& app);
// The deadline passed: clears it (no refresh request exists yet).
void background_refresh(app::App& app, server::process::Client& client);
}  // namespace refresh

}  // namespace qarv::mcp
