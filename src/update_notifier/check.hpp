// The background update check of an interactive session.
#pragma once

#include <asio/any_io_executor.hpp>

namespace qarv::update_notifier::check {

// Spawns the detached task that looks for a newer release and refreshes the
// update cache. The release lookup is not built yet: the task only logs.
void spawn_background(const asio::any_io_executor& ex);

}  // namespace qarv::update_notifier::check
