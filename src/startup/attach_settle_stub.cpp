// Worktree settling is provided by the worktree module; this build has none.
#include "startup/attach.hpp"

namespace qarv::startup::attach {

asio::awaitable<WorktreeSession> settle_worktree_session(Client&, EventSender&, const AgentConfig&,
                                                         const cli::StartupResume&, std::optional<WorktreeHandoff>,
                                                         Json, std::optional<std::string>,
                                                         std::optional<std::string>) {
    throw Error("worktree settling not available");
    co_return WorktreeSession{};
}

}  // namespace qarv::startup::attach
