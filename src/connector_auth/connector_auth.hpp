// Sign-in to a connector: a full-screen panel that asks the app-server for
// the connector's authorisation URL, lets the user open, copy or show it, and
// once the user has signed in in the browser refreshes the connector with r.
// A refresh that finds tools hands back to the MCP screen on the connector;
// otherwise the screen says that no tools were discovered yet.
//
//   connector_auth::open(app, client, "cx");        // from the MCP screen's hand-off
//   connector_auth::apply_event(app, client, ev);   // a task's result, on the event loop
//
// Each opening is numbered (`attempt`); a result of another opening, or one
// arriving after the screen closed, is dropped. Only a web address is handed
// to the desktop opener. The panel's rows are in connector_auth/rows, its
// drawing in `ui::connector_auth::draw`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "tui/layout.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::connector_auth {

// The answer of "connectors/auth/read".
struct AuthUrl {
    std::optional<std::string> url;    // absent when none was given
    std::optional<std::string> error;  // the request failed
};
// The answer of "connectors/refresh".
struct Refreshed {
    std::optional<server::json::Json> result;  // absent when the request failed
    std::uint64_t tool_count = 0;
    std::optional<std::string> error;  // the request failed
};

// One task's result; the guard keeps the task counted in flight until the
// event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
    std::uint64_t attempt = 0;  // the opening the task was started for
    std::variant<AuthUrl, Refreshed> payload;
};

struct ConnectorAuthApp {
    bool open = false;                  // the sign-in screen is showing
    std::string connector;              // the connector being signed in
    std::optional<std::string> url;     // the authorisation URL, when given
    bool url_loaded = false;            // the URL's answer has arrived
    bool show_url = false;              // the URL shows in the detail text
    std::optional<std::string> status;  // leads the help line
    std::size_t selected = 0;           // among the selectable rows
    std::uint64_t attempt = 0;          // a result of an older opening is ignored
    tui::Rect list_area;                // the action list of the last frame
    std::optional<rt::Sender<Event>> events;
};

// Closes the MCP screen, opens this one for `connector` and asks for its URL.
void open(app::App& app, server::process::Client& client, const std::string& connector);
// The two requests; each is sent only with a session and the channel.
void fetch_auth_url(app::App& app, server::process::Client& client);
void refresh(app::App& app, server::process::Client& client);
// Applies one result on the event loop; releases its in-flight count first.
void apply_event(app::App& app, server::process::Client& client, Event event);
// With tools the MCP screen reopens on the connector, else the screen stays.
void on_connector_refreshed(app::App& app, server::process::Client& client, const Refreshed& refreshed);
// Closes the screen, then the MCP screen is read again and reopened on `filter`.
void close(app::App& app, server::process::Client& client, const std::string& filter);

void navigate(ConnectorAuthApp& auth, bool down);
void select(app::App& app);
void press(app::App& app, std::uint16_t column, std::uint16_t row);
void release(app::App& app, std::uint16_t column, std::uint16_t row);
std::optional<std::size_t> action_at(const ConnectorAuthApp& auth, std::uint16_t column, std::uint16_t row);

}  // namespace qarv::connector_auth
