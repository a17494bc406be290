// The commands that only show or fetch something small: /help, /whoami,
// /data-retention, /reload, /rename, /copy and /log, and `add_text`, the way
// a command shows a markdown result at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/event/event.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::commands::simple {

// Where "/data-retention" sends the user to manage their data settings.
inline constexpr std::string_view kPrivacySettingsUrl = "https://console.zorvane.ai/settings/privacy";

// A local "command_result" entry holding `markdown`, under a new local id.
void add_text(app::App& app, std::string_view markdown);
// A text of our own for a markdown result, shown as written: "<" is escaped so
// that a placeholder such as "<title>" is not taken for inline HTML.
std::string as_written(std::string_view text);
std::string help_text();
std::string status_text(const app::App& app);
std::string data_retention_text();

// The name to show for an identity: "first last", "first", else the email.
std::optional<std::string> identity_name(const server::json::Json& identity);
std::string whoami_text(const event::AccountReads& reads);
void whoami(app::App& app, server::process::Client& client);

void reload_config(app::App& app, server::process::Client& client);
void rename_session(app::App& app, server::process::Client& client, const std::string& line);
void copy_last_agent_message(app::App& app);
void read_log(app::App& app, server::process::Client& client);

// The event for a "session/log/read" reply.
event::Payload log_result(const server::json::Json& reply);
// The event for a "session/rename" reply.
event::Payload rename_result(const server::json::Json& reply);

}  // namespace qarv::commands::simple
