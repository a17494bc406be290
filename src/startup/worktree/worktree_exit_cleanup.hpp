// Offering to remove the git worktree a session ran in, once the screen is left.
#pragma once

#include <asio/awaitable.hpp>

#include "server/process.hpp"
#include "server/signal.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::worktree_exit {

// Acts only when the session ran in a worktree created for it; a shutdown
// signal while it asks counts as no answer. Worktree runs do not exist yet, so
// there is never anything to clean up.
asio::awaitable<void> cleanup_on_exit(app::App& app, server::process::Client& client,
                                      server::signal::ShutdownSignal& signal);

}  // namespace qarv::worktree_exit
