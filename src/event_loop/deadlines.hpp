// The optional deadlines the event loop waits for, read from the application
// state at the top of every turn. Nothing means the arm is off.
#pragma once

#include <optional>

#include "rt/time.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::event_loop::deadlines {

using TimePoint = rt::Clock::time_point;

std::optional<TimePoint> theme_preview(const app::App& app);
// The typing pauses fall back to `now`: once something waits to be shown and
// no keystroke time is recorded, it is shown at once.
TimePoint question_typing_pause(const app::App& app, TimePoint now);
TimePoint approval_typing_pause(const app::App& app, TimePoint now);
std::optional<TimePoint> feedback(const app::App& app);
std::optional<TimePoint> subagent_refresh(const app::App& app);
std::optional<TimePoint> agent_switch_spinner(const app::App& app);
std::optional<TimePoint> mcp_refresh(const app::App& app);

}  // namespace qarv::event_loop::deadlines
