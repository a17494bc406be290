// The subcommands of "/mcp" and "/connectors": status, login, logout and add.
// Each answers with transcript messages that come back from a request task as
// command events (`commands::event`), never printed.
//
//   if (mcp::commands::run(app, client, "login github")) return;   // handled
//   mcp::commands::status_text(result);   // "### MCP auth status\n\n- `a`: `connected`"
//
// Without a session or command channel a subcommand is swallowed silently. A
// usage reply is made on the loop and delivered by a small task, so no answer
// is ever dropped for a full channel. While a login request is pending it
// holds a count of `MCPApp::logins`, which lets an announced sign-in URL open
// in the browser.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "commands/event/event.hpp"
#include "mcp/add_args.hpp"
#include "mcp/mcp.hpp"

namespace qarv::mcp::commands {

using qarv::commands::event::Payload;

// True when `text` (trimmed) names a subcommand; the screen opens otherwise.
bool run(app::App& app, server::process::Client& client, std::string_view text);

void status(app::App& app, server::process::Client& client);
void login(app::App& app, server::process::Client& client, std::string name);
void logout(app::App& app, server::process::Client& client, std::string name);
void add(app::App& app, server::process::Client& client, add_args::AddArgs args);

// Sends "mcp_catalog/login", holding one count of `logins` until it answers.
asio::awaitable<Payload> login_event(server::process::Client& client, std::string session_id, std::string name,
                                     rt::InFlight logins);
std::string status_text(const Json& result);
// Queues one event, counted, through a small task that waits for room.
void reply(app::App& app, Payload payload);

}  // namespace qarv::mcp::commands
