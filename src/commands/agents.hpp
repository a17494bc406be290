// Agent profiles and switching between them.
//
//   agents::cycle(app, client);          // Shift+Tab: choose the next primary profile
//   agents::apply_event(app, client, ev); // the answer of "session/agent/update"
//   agents::displayed(app)                // what the composer's indicator shows
//
// The app-server reports the profiles and the active one in its runtime value.
// A choice shows at once in the indicator; the switch request goes out when no
// other is in flight and a session exists, and the latest choice wins. A
// request waits at most 15 s for its answer. A switch slower than 500 ms shows a
// braille spinner in place of the prompt glyph until the answer arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
using server::proto_agents::AgentSafety;
using server::proto_agents::AgentSummary;

inline constexpr std::chrono::milliseconds kSpinnerDelay{500};
inline constexpr std::chrono::milliseconds kSwitchLimit{15000};

// The result of one switch request.
struct Event {
    rt::InFlight::Guard guard;  // the task's count, given back once the event is applied or dropped
    std::string agent;          // the profile name that was requested
    std::optional<server::json::Json> runtime;  // none when the request failed or timed out
};

// The agent state of the application.
struct Agents {
    std::vector<AgentSummary> profiles;  // in the app-server's order
    AgentSummary active;                 // as the app-server reports it
    std::optional<std::string> desired;  // chosen and not yet confirmed
    std::optional<Instant> spinner_deadline;
    std::uint64_t spinner_frame = 0;     // advanced by the loop's animation tick while shown
    std::optional<rt::Sender<Event>> agent_tx;
    bool bypass = false;                 // "bypassToolPermissions" with a non-yolo active profile
    bool switching = false;              // a switch request is in flight
    bool spinner_visible = false;

    // The clock of the spinner deadline and the switch request's time limit;
    // tests replace them.
    Instant (*now)() = &std::chrono::steady_clock::now;
    std::chrono::steady_clock::duration switch_limit = kSwitchLimit;
};

// Installs the profiles of a start-up configuration; while the session starts,
// also picks the active one (the default agent, else the first primary one).
void show_startup_agents(app::App& app, const utils::startup_cache::StartupConfig& config);
// Applies a runtime value {"runtime": {"agents", "activeAgent", "bypassToolPermissions"}}.
// A reported active profile is ignored while a choice is pending.
void apply_runtime(app::App& app, const server::json::Json& value);
// Sends a choice made before the session was ready, unless a switch is in flight.
void flush_pending(app::App& app, server::process::Client& client);
// Shift+Tab: the primary profile after the chosen (or active) one, sent when possible.
void cycle(app::App& app, server::process::Client& client);
// The primary profile after `current`, wrapping; the first when `current` is
// none of them; nothing without primary profiles.
std::optional<std::string> next_agent(const std::vector<AgentSummary>& profiles, std::string_view current);
// Starts the switch to `desired` when one is chosen and a session exists.
void send_desired(app::App& app, server::process::Client& client);
// Applies a switch answer and sends a newer choice; gives the task's count back.
void apply_event(app::App& app, server::process::Client& client, Event event);
// The spinner deadline passed: shows the spinner while the switch is in flight.
void show_switch_spinner(app::App& app);

// The chosen profile when it is known, else the active one.
const AgentSummary& displayed(const app::App& app);
bool bypass_tool_permissions(const app::App& app);
// The displayed name, lower-cased, with " · auto-approve" when permissions are
// bypassed under a non-yolo profile.
std::string indicator_agent_name(const app::App& app);
// Yolo while permissions are bypassed, else the displayed profile's safety.
AgentSafety indicator_safety(const app::App& app);
// The switch spinner's braille glyph while it is shown.
std::optional<std::string> spinner_glyph(const app::App& app);

}  // namespace qarv::agents
