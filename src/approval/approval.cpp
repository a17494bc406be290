#include "approval/approval.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::approval {

bool can_wake(const app::App& app) {
    const auto& s = app.approval;
    auto kind = app.session.status.kind();
    return !s.showing && !s.waiting.empty() && kind != app::Status::Kind::Starting &&
           kind != app::Status::Kind::Halted;
}

std::optional<Instant> typing_pause_deadline(const app::App& app) {
    if (!app.approval.last_keystroke) return std::nullopt;
    return *app.approval.last_keystroke + kTypingGrace;
}

void show_pending(app::App& app) {
    auto& waiting = app.approval.waiting;
    if (waiting.empty()) return;
    observability::log(observability::Level::Debug, "qarv_rs::approval", "approval requests dropped",
                       {{"count", waiting.size()}});
    waiting.clear();
}

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::approval", "result dropped", {});
}

}  // namespace qarv::approval
