#include "mcp/mcp.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::mcp {

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::mcp", "result dropped", {});
}

namespace refresh {

std::optional<Instant> refresh_deadline(const app::App& app) {
    if (!app.mcp.open) return std::nullopt;
    return app.mcp.refresh_deadline;
}

void background_refresh(app::App& app, server::process::Client&) { app.mcp.refresh_deadline.reset(); }

}  // namespace refresh

void apply_runtime(app::App&, const server::json::Json&) {}

void notices::show_post_init_notices(app::App&, const server::json::Json&) {}

}  // namespace qarv::mcp
