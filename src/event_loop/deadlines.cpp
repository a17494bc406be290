/*
 * Answers, for each timed arm of the event loop, when it should next wake, by reading a stored
 * deadline or asking the feature that owns it. Nothing is stored or changed here, so a deadline
 * moves only when the feature's state does.
 */
#include "event_loop/deadlines.hpp"

#include "event_loop/app.hpp"
#include "mcp/refresh.hpp"
#include "commands/agents.hpp"
#include "config/theme_picker.hpp"
#include "approval/approval.hpp"
#include "observability/feedback.hpp"
#include "question_app/question_app.hpp"
#include "subagents/view.hpp"

namespace qarv::event_loop::deadlines {

std::optional<TimePoint> theme_preview(const app::App& app) { return app.theme_picker->preview_deadline; }

TimePoint question_typing_pause(const app::App& app, TimePoint now) {
    // Returning `now` makes the deadline already due, so the wait ends at once.
    return question_app::typing_pause_deadline(app).value_or(now);
}

TimePoint approval_typing_pause(const app::App& app, TimePoint now) {
    return approval::typing_pause_deadline(app).value_or(now);
}

std::optional<TimePoint> feedback(const app::App& app) { return feedback::deadline(app); }

std::optional<TimePoint> subagent_refresh(const app::App& app) { return subagents::view::refresh_deadline(app); }

std::optional<TimePoint> agent_switch_spinner(const app::App& app) { return app.agents->spinner_deadline; }

std::optional<TimePoint> mcp_refresh(const app::App& app) { return mcp::refresh::refresh_deadline(app); }

}  // namespace qarv::event_loop::deadlines
