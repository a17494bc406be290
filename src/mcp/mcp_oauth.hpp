// Sign-in to a plug-in (MCP) server.
//
// The screen itself is not built yet: its request tasks report through the
// channel below, and a result that arrives is logged and dropped. Opening it
// for a server leaves the MCP screen as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::mcp_oauth {

// One request task's result; the guard keeps the task counted in flight until
// the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
};

struct MCPOAuthApp {
    std::optional<rt::Sender<Event>> sender;
    bool open = false;                    // the sign-in screen is showing
    std::optional<std::string> auth_url;  // the page the browser is to open
    std::optional<std::string> status;    // the screen's status line
    std::uint64_t attempt = 0;            // a result of an older attempt is ignored
};

// Applies one result on the event loop; releases the task's in-flight count.
void apply_event(app::App&, server::process::Client&, Event event);
// Opens the sign-in screen for the server `name`; not built yet: only logged.
void open(app::App& app, server::process::Client& client, const std::string& name);
// Closes the screen; a late result of the current attempt is then ignored.
void dismiss(app::App& app);
// The open screen takes the authorisation URL and waits for the browser.
void on_auth_url(app::App& app, std::string url);

}  // namespace qarv::mcp_oauth
