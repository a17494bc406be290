#include "message_queue/events.hpp"

#include "observability/log.hpp"

namespace qarv::message_queue::events {

std::optional<std::string> apply_event(app::App&, server::process::Client&, QueueEvent event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::message_queue::events", "result dropped", {});
    return std::nullopt;
}

}  // namespace qarv::message_queue::events

namespace qarv::message_queue {

bool turn_started(app::App&, server::process::Client&, const std::string&) { return false; }

}  // namespace qarv::message_queue
