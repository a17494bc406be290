#include "message_queue/steering.hpp"

#include "event_loop/app.hpp"

namespace qarv::message_queue::steering {

void history_added(app::App&, server::process::Client&, const server::json::Json&) {}

void reconcile_snapshot(app::App&, server::process::Client&, const server::types::PublicSessionState&) {}

void steer_pending(app::App&, server::process::Client&) {}

bool mutation_in_flight(const app::App& app) { return app.queue.steering.has_value(); }

bool defer_prompt(app::App& app, std::string line) {
    if (app.queue.deferred_prompt) return false;
    app.queue.deferred_prompt = std::move(line);
    return true;
}

}  // namespace qarv::message_queue::steering
