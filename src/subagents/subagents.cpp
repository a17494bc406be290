#include "subagents/subagents.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::subagents::view {

bool is_viewing(const app::App& app) {
    const auto& s = app.subagents;
    return s.viewed && s.children.contains(*s.viewed);
}

void apply_event(app::App&, child::Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::subagents::view", "result dropped", {});
}

std::optional<Instant> refresh_deadline(const app::App& app) { return app.subagents.refresh_at; }

void start_refresh(app::App& app, server::process::Client&) { app.subagents.refresh_at.reset(); }

}  // namespace qarv::subagents::view
