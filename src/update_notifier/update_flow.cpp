/*
 * Ends the start-up update step at once, touching neither the child handle nor the cached
 * configuration.
 */
#include "update_notifier/update_flow.hpp"

namespace qarv::update_flow {

asio::awaitable<void> maybe_run_startup_update_prompt(server::child::ChildHandle* /*early_child*/,
                                                      const utils::startup_cache::StartupConfig& /*cached*/) {
    co_return;
}

}  // namespace qarv::update_flow
