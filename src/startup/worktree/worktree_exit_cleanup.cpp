#include "startup/worktree/worktree_exit_cleanup.hpp"

namespace qarv::worktree_exit {

asio::awaitable<void> cleanup_on_exit(app::App& /*app*/, server::process::Client& /*client*/,
                                      server::signal::ShutdownSignal& /*signal*/) {
    co_return;
}

}  // namespace qarv::worktree_exit
