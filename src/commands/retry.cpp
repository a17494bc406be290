#include "commands/retry.hpp"

#include "event_loop/app.hpp"

namespace qarv::commands::retry {

bool auto_continue_incomplete_stream(app::App&, server::process::Client&, const server::json::Json&) { return false; }

void offer(app::App& app, std::optional<std::string> error_entry_id) {
    app.retry.offer = Offer{std::move(error_entry_id)};
}

void cancel(app::App& app) { app.retry.offer.reset(); }

void on_entry_added(app::App&, const server::json::Json&) {}

void track_turn_assistant(app::App&, const server::json::Json&) {}

}  // namespace qarv::commands::retry
