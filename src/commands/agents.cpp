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

void apply_runtime(app::App&, const server::json::Json&) {}

void flush_pending(app::App& app, server::process::Client& client) {
    if (!app.agents.switch_pending) send_desired(app, client);
}

void send_desired(app::App&, server::process::Client&) {}

}  // namespace qarv::agents
