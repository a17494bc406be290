#include "message_queue/steering.hpp"

namespace qarv::message_queue::steering {

void history_added(app::App&, server::process::Client&, const server::json::Json&) {}

void reconcile_snapshot(app::App&, server::process::Client&, const server::types::PublicSessionState&) {}

}  // namespace qarv::message_queue::steering
