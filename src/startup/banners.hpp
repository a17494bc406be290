// The notices of a start once the session is ready: What's new of this
// version, the editor-extension invitation, the deprecation notice of custom
// tools and the warning about local configuration folders the app-server
// ignores. Each is kept from repeating by a record in the cache file.
//
//   banners::mount(app, runtime, client);                // once, after the ready event
//   banners::dismiss_whats_new(app);                     // at the first submission
//   banners::rebuild_custom_tools_deprecation(app);      // after the transcript was replaced
//   banners::apply_untrusted_warning(app, text);         // event::UntrustedWarning
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.hpp"
#include "server/json.hpp"
#include "server/types.hpp"

namespace qarv::server::process {
class Client;
}
namespace qarv::app {
struct App;
}
namespace qarv::update_notifier::cache {
class UpdateCacheRepository;
}

namespace qarv::startup::banners {

inline constexpr std::string_view kVersion = "2.26.0";
inline constexpr std::int64_t kPromoStart = 1779984000;
inline constexpr std::int64_t kPromoLimit = 10;
inline constexpr std::string_view kExtensionLabel = "VS Code extension";
inline constexpr std::string_view kExtensionLink = "vscode:extension/qarv.qarv-vscode";
inline constexpr std::string_view kBuiltinWhatsNew =
    "# What's new in v2.26.0\n\n"
    "- **Background processes**: See when commands are still running from session information.\n";

void mount(app::App& app, const server::json::Json& runtime, server::process::Client& client);
// The same with the clock, the environment and the update cache given.
void mount_with(app::App& app, const server::json::Json& runtime, server::process::Client* client,
                const EnvLookup& env, std::int64_t now, update_notifier::cache::UpdateCacheRepository& updates);

void dismiss_whats_new(app::App& app);
void show_custom_tools_deprecation(app::App& app, const server::json::Json& runtime);
void rebuild_custom_tools_deprecation(app::App& app);

// The warning for an answer of "workspace/trust/untrustedConfig", or none when
// every folder was warned about already; records the folders.
std::optional<std::string> untrusted_warning(const server::json::Json& answer);
void fetch_untrusted_config(app::App& app, server::process::Client& client);
// Applies event::UntrustedWarning: a local warning entry when there is a text.
void apply_untrusted_warning(app::App& app, std::optional<std::string> text);

bool should_show_promo(const EnvLookup& env, std::int64_t now);
void mount_whats_new(app::App& app, bool promo, const EnvLookup& env,
                     update_notifier::cache::UpdateCacheRepository& updates);
std::optional<std::string> whats_new_body(const EnvLookup& env);
std::optional<std::string> non_empty(std::string_view text);
std::string promo_standalone();
std::string promo_whats_new_suffix();
void record_promo_shown();
std::vector<std::string> custom_tool_names(const server::json::Json& runtime);
std::string warning_text(const server::types::WorkspaceUntrustedConfigResponse& answer);

}  // namespace qarv::startup::banners
