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

}  // namespace qarv::agents
