// The update notifier's steps on the plain console: the pre-start dialog of
// the interactive start-up and the console update check (`qarv update`,
// `--check-upgrade`).
//
//   if (auto status = co_await update_flow::maybe_run_startup_update_prompt(child, cached)) end(*status);
//   co_return co_await update_flow::run_check_upgrade();
#pragma once

#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "server/child.hpp"
#include "update_notifier/tools.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::update_flow {

// Offers the cached newer release when update checks are on, it was not
// dismissed, it was found for this install source and no uv pin blocks it.
// An exit status when the process is to end after the dialog; the caller kills
// the early app-server child and flushes crash reports first.
asio::awaitable<std::optional<int>> maybe_run_startup_update_prompt(
    server::child::ChildHandle* early_child, const utils::startup_cache::StartupConfig& cached,
    update_notifier::tools::Settings settings = update_notifier::tools::Settings::from_process());

// The cached start-up configuration (or the defaults), its theme made active.
utils::startup_cache::StartupConfig prepare_theme_from_startup_cache();

// Asks the release source at once and reports on standard output: 1 when the
// check failed, else 0 or the dialog's status.
asio::awaitable<int> run_check_upgrade(
    update_notifier::tools::Settings settings = update_notifier::tools::Settings::from_process());

// Its lines that quote the release source or the install's tools (a failure's
// message, the newer version, the uv pin); on a terminal these are cleaned of
// control characters (console::outside_text), elsewhere written as they are.
void print_check_failed(std::string_view message);
void print_pinned(std::string_view latest, std::string_view pin);

}  // namespace qarv::update_flow
