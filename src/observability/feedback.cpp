#include "observability/feedback.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::feedback {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::feedback", "result dropped", {});
}

void hide_expired(app::App& app) { app.feedback.hide_at.reset(); }

void maybe_show(app::App&, server::process::Client&, std::string) {}

std::optional<Instant> deadline(const app::App& app) { return app.feedback.hide_at; }

}  // namespace qarv::feedback
