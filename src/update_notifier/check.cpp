/*
 * Picks the update source for this install, runs one release check against the running version and
 * the current time, and logs a failure before handing the result back. The detached entry point
 * drops that result, so what it learns survives only through the repository and the log.
 */
#include "update_notifier/check.hpp"

#include <memory>

#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "update_notifier/check_gateway.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::update_notifier::check {

asio::awaitable<release_check::CheckResult> background_check(tools::Settings settings,
                                                             cache::UpdateCacheRepository& repo) {
    auto made = co_await gateway::UpdateCheckGateway::for_project(std::string(gateway::kDistribution),
                                                                  std::move(settings));
    co_return co_await check_with(std::move(made), repo);
}

asio::awaitable<release_check::CheckResult> check_with(gateway::UpdateCheckGateway source_gateway,
                                                       cache::UpdateCacheRepository& repo) {
    const std::int64_t now = utils::startup_cache::unix_now();
    auto result = co_await release_check::get_update_if_available(source_gateway, repo, QARV_VERSION, now, false);
    if (const auto* failed = std::get_if<release_check::CheckFailed>(&result))
        observability::log(observability::Level::Warn, "qarv_rs::update_notifier::check",
                           "Update check failed: " + failed->message);
    co_return result;
}

namespace {

asio::awaitable<void> run_detached() {
    // The repository lives in this coroutine's frame, so the reference handed to background_check
    // stays valid across suspensions, long after spawn_background has returned.
    cache::FileSystemUpdateCacheRepository repo;
    (void)co_await background_check(tools::Settings::from_process(), repo);
}

}  // namespace

void spawn_background(const asio::any_io_executor& ex) {
    (void)rt::spawn(ex, run_detached());
}

}  // namespace qarv::update_notifier::check
