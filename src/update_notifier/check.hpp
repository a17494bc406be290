// The background update check of an interactive session: one release check in
// a detached task, which refreshes the update cache for the next start.
//
//   check::spawn_background(ex);     // after the trust-store choice was applied
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "update_notifier/cache.hpp"
#include "update_notifier/check_gateway.hpp"
#include "update_notifier/release_check.hpp"
#include "update_notifier/tools.hpp"

namespace qarv::update_notifier::check {

// Starts the task and lets it go: nothing awaits it. The running program's
// children (uv, brew) are killed with it when the program ends first.
void spawn_background(const asio::any_io_executor& ex);

// The task's work: the gateway for this install, then one check that may use
// the cached answer; a failure is one WARN line "Update check failed: {}".
asio::awaitable<release_check::CheckResult> background_check(tools::Settings settings,
                                                             cache::UpdateCacheRepository& repo);
// The check with a gateway already made.
asio::awaitable<release_check::CheckResult> check_with(gateway::UpdateCheckGateway gateway,
                                                       cache::UpdateCacheRepository& repo);

}  // namespace qarv::update_notifier::check
