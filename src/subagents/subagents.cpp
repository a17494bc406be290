#include "subagents/subagents.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::subagents {

const ChildSession* viewed_child(const app::App& app) {
    const auto& s = app.subagents;
    if (!s.viewed) return nullptr;
    auto it = s.children.find(*s.viewed);
    return it == s.children.end() ? nullptr : &it->second;
}

namespace display {

bool is_active(SessionStatus status) { return status == SessionStatus::Running || status == SessionStatus::Blocked; }

}  // namespace display

namespace view {

bool is_viewing(const app::App& app) { return viewed_child(app) != nullptr; }

void apply_event(app::App&, child::Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::subagents::view", "result dropped", {});
}

std::optional<Instant> refresh_deadline(const app::App& app) { return app.subagents.refresh_at; }

void start_refresh(app::App& app, server::process::Client&) { app.subagents.refresh_at.reset(); }

}  // namespace view
}  // namespace qarv::subagents
