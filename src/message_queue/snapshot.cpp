#include "message_queue/snapshot.hpp"

namespace qarv::message_queue::snapshot {

void sync(app::App&, const server::json::Json&) {}

}  // namespace qarv::message_queue::snapshot
