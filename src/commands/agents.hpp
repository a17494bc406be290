// Agent profiles and switching. A switch shows a spinner only when it takes
// longer than a short delay (the switch-spinner deadline). The switching
// requests are not built yet: results that arrive are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/proto_agents.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::agents {

using Instant = std::chrono::steady_clock::time_point;

struct Event {
    rt::InFlight::Guard guard;
};

struct Agents {
    std::optional<rt::Sender<Event>> sender;
    std::optional<Instant> switch_spinner_deadline;
    bool switch_pending = false;
    bool spinner_shown = false;
    std::uint64_t spinner_frame = 0;  // advanced by the loading timer while shown
};

// Applies one result; releases the task's in-flight count.
void apply_event(app::App& app, server::process::Client& client, Event event);
// The spinner deadline passed: clears it and shows the spinner while a switch is pending.
void show_switch_spinner(app::App& app);
// The profile the composer shows: the session's agent among the known profiles
// (the agent list is not kept yet, so none).
const server::proto_agents::AgentSummary* displayed(const app::App& app);
// Whether tool permissions are bypassed (not kept yet: false).
bool bypass_tool_permissions(const app::App& app);
// The switch spinner's braille glyph while it is shown.
std::optional<std::string> spinner_glyph(const app::App& app);
// The agent profiles of the cached start-up configuration, before the app-server answers.
void show_startup_agents(app::App& app, const utils::startup_cache::StartupConfig& config);
// Updates the agent list, the active agent and the permission bypass from a
// runtime value; the agent list is not built yet.
void apply_runtime(app::App& app, const server::json::Json& runtime);
// Sends the switch to the agent chosen while the session was starting, unless a
// switch is under way. No agent can be chosen yet, so there is nothing to send.
void flush_pending(app::App& app, server::process::Client& client);
void send_desired(app::App& app, server::process::Client& client);

}  // namespace qarv::agents
