#include "commands/clear.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::commands::clear {

void apply_cleared(app::App& app, std::string session_id, const event::Cleared& cleared) {
    app.notifier.set_default_title("");
    app.set_session_id(std::move(session_id));
    if (cleared.state) app.subagents.seed_snapshot(cleared.state->child_sessions);
}

void start_seed_turn(app::App&, server::process::Client&, std::string session_id, event::SeedPrompt) {
    observability::log(observability::Level::Debug, "qarv_rs::commands::clear", "seed turn not sent",
                       {{"session_id", session_id}});
}

}  // namespace qarv::commands::clear
