// The update notifier's steps in the interactive start-up.
#pragma once

#include <asio/awaitable.hpp>

#include "server/child.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::update_flow {

// Shows the pre-start update dialog when a newer release is cached and not
// dismissed. This build keeps no release cache, so there is never a newer
// release to offer and start-up continues at once.
asio::awaitable<void> maybe_run_startup_update_prompt(server::child::ChildHandle* early_child,
                                                      const utils::startup_cache::StartupConfig& cached);

}  // namespace qarv::update_flow
