/*
 * Decides whether a newer release is offered, either before start-up or on request from the
 * console. The start-up path trusts the cached result and stays silent unless every check passes,
 * while the console path asks the release source and prints something for each outcome. Both paths
 * look for a uv pin before they build the prompt state and hand it to the same dialog. Colours
 * come from the active theme, so the console path prepares the theme before it prints.
 */
#include "update_prompt/update_flow.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "common/console.hpp"
#include "theme_detection/theme_detection.hpp"
#include "ui/theme/theme.hpp"
#include "update_notifier/check_gateway.hpp"
#include "update_notifier/release_check.hpp"
#include "update_notifier/update.hpp"
#include "update_notifier/uv_oracle.hpp"
#include "update_notifier/uv_pin.hpp"
#include "update_prompt/ansi.hpp"
#include "update_prompt/prompt.hpp"

namespace qarv::update_flow {

namespace gateway = update_notifier::gateway;
namespace update = update_notifier::update;
using update_prompt::ansi::color_span;

namespace {

void print(const std::string& text) {
    // Writing by length keeps any NUL byte inside the text from cutting it short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

tui::Style bold() { return tui::Style{}.add(tui::Modifier::BOLD); }

// Text from the release source or from the install's tools, as standard output may show it.
std::string outside(std::string_view text) { return console::outside_text(text, console::is_terminal(stdout)); }

}  // namespace

// Only the quoted message goes through outside(). Cleaning the finished line instead would also
// strip the colour codes that color_span adds on a terminal.
void print_check_failed(std::string_view message) {
    print(fmt::format("{} {}\n", color_span(ui::theme::text(ui::theme::error()), "✗ Update check failed:"),
                      outside(message)));
}

void print_pinned(std::string_view latest, std::string_view pin) {
    print(color_span(ui::theme::text(ui::theme::secondary()),
                     fmt::format("Qarv {} is available, but your uv install is pinned to {}.", outside(latest),
                                 outside(pin))) +
          "\n  Update by running: " + color_span(bold(), "uv tool install zorvane-qarv") + "\n");
}

// An empty result means that start-up carries on. The tests run from cheap to costly: the setting,
// then the cache, and only then the awaited queries about the install.
asio::awaitable<std::optional<int>> maybe_run_startup_update_prompt(server::child::ChildHandle* /*early_child*/,
                                                                    const utils::startup_cache::StartupConfig& cached,
                                                                    update_notifier::tools::Settings settings) {
    if (!cached.enable_update_checks) co_return std::nullopt;
    update_notifier::cache::FileSystemUpdateCacheRepository repo;
    auto pending = update::pending_update_from_cache(repo, QARV_VERSION);
    if (!pending) co_return std::nullopt;
    const gateway::UpdateSource source = co_await gateway::install_source(settings);
    // A cached entry that names its source must match this install's source exactly. An entry
    // without one counts as found on PyPI, so it passes for a PyPI install and is dropped for any
    // other.
    if (pending->source ? *pending->source != gateway::as_str(source) : source != gateway::UpdateSource::PyPI)
        co_return std::nullopt;
    // A pinned install is skipped without a word here, whereas run_check_upgrade explains the pin.
    const auto startup_pin = co_await update_notifier::uv_pin::blocking_pin(pending->version, settings);
    if (startup_pin) co_return std::nullopt;
    auto state = update_prompt::UpdatePromptState::make(QARV_VERSION, pending->version,
                                                        update_prompt::UpdatePromptMode::Startup, source);
    co_return co_await update_prompt::show_update_prompt(std::move(state), true, std::move(settings));
}

utils::startup_cache::StartupConfig prepare_theme_from_startup_cache() {
    auto loaded = utils::startup_cache::StartupConfig::load();
    // A configuration that cannot be loaded falls back to the defaults, so a theme is made active
    // either way.
    auto config = loaded ? std::move(*loaded) : utils::startup_cache::StartupConfig::defaults();
    ui::theme::prepare_active(config.theme, theme_detection::resolve_auto_theme());
    return config;
}

asio::awaitable<int> run_check_upgrade(update_notifier::tools::Settings settings) {
    const auto config = prepare_theme_from_startup_cache();
    // The trust setting comes from the start-up configuration and is applied before the gateway is
    // created and the first check runs.
    gateway::configure_tls_trust(config.enable_system_trust_store);
    const std::string current = QARV_VERSION;
    const std::int64_t now = utils::startup_cache::unix_now();
    auto source_gateway = co_await gateway::UpdateCheckGateway::for_project(std::string(gateway::kDistribution), settings);
    update_notifier::cache::FileSystemUpdateCacheRepository repo;
    auto result =
        co_await update_notifier::release_check::get_update_if_available(source_gateway, repo, current, now, true);
    namespace rc = update_notifier::release_check;
    // The result is a variant: failure and no update are handled first and return, which leaves
    // NewerRelease for the std::get further down. A new alternative needs its own branch before
    // that line, or std::get throws.
    if (const auto* failed = std::get_if<rc::CheckFailed>(&result)) {
        print_check_failed(failed->message);
        co_return 1;
    }
    if (std::holds_alternative<rc::NoUpdate>(result)) {
        // For a git install, finding no update does not prove that it is current, so it gets an
        // upgrade command instead of the up-to-date line.
        const auto git = co_await update_notifier::uv_oracle::git_source(settings);
        if (git) {
            print(color_span(ui::theme::text(ui::theme::secondary()),
                             "Qarv was installed from git; uv cannot check for updates to it.") +
                  "\n  Update by running: " + color_span(bold(), "uv tool upgrade zorvane-qarv") + "\n");
        } else {
            print(color_span(ui::theme::text(ui::theme::success()),
                             fmt::format("Qarv is already up to date ({}).", current)) +
                  "\n");
        }
        co_return 0;
    }
    const std::string latest = std::get<rc::NewerRelease>(result).version;
    const auto pin = co_await update_notifier::uv_pin::blocking_pin(latest, settings);
    // A pin is reported as information, not as a failure, so the status stays 0.
    if (pin) {
        print_pinned(latest, *pin);
        co_return 0;
    }
    auto state = update_prompt::UpdatePromptState::make(current, latest, update_prompt::UpdatePromptMode::CheckUpgrade,
                                                        source_gateway.source());
    // The settings are moved only in this last call, because the earlier steps still need them.
    const auto status = co_await update_prompt::show_update_prompt(std::move(state), false, std::move(settings));
    // A dialog that closes without a status counts as success.
    co_return status.value_or(0);
}

}  // namespace qarv::update_flow
