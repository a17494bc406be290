#include "commands/agents.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::agents {

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::agents", "result dropped", {});
}

void show_switch_spinner(app::App& app) {
    auto& a = app.agents;
    a.switch_spinner_deadline.reset();
    if (a.switch_pending) a.spinner_shown = true;
}

const server::proto_agents::AgentSummary* displayed(const app::App&) { return nullptr; }

bool bypass_tool_permissions(const app::App&) { return false; }

std::optional<std::string> spinner_glyph(const app::App& app) {
    static constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    if (!app.agents.spinner_shown) return std::nullopt;
    return kFrames[app.agents.spinner_frame % 10];
}

void show_startup_agents(app::App&, const utils::startup_cache::StartupConfig&) {}

void apply_runtime(app::App&, const server::json::Json&) {}

void flush_pending(app::App& app, server::process::Client& client) {
    if (!app.agents.switch_pending) send_desired(app, client);
}

void send_desired(app::App&, server::process::Client&) {}

}  // namespace qarv::agents
