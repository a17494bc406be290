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

void show_startup_agents(app::App&, const utils::startup_cache::StartupConfig&) {}

}  // namespace qarv::agents
