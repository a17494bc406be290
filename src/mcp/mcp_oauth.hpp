// Sign-in to a plug-in (MCP) server: a full-screen panel that asks the
// app-server to start the server's OAuth login, shows the authorisation URL
// once the app-server announces it (open, copy or show it), and waits for the
// login call to return: success hands back to the MCP screen, a failure shows
// a retry key.
//
//   mcp_oauth::open(app, client, "beta");     // from the MCP screen's hand-off
//   mcp_oauth::on_auth_url(app, url);         // "mcp_catalog/authUrl" while open
//   mcp_oauth::apply_event(app, client, ev);  // the login's result, on the event loop
//
// Each login is numbered (`attempt`); a result of another attempt, or one
// arriving after the screen closed, is dropped. Only a web address is handed
// to the desktop opener. The panel is drawn by `ui::mcp_oauth::draw`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "tui/layout.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::mcp_oauth {

// The result of one login request; the guard keeps the task counted in flight
// until the event is applied or dropped.
struct Event {
    rt::InFlight::Guard guard;
    std::optional<std::string> error;  // absent on success
    std::uint64_t attempt = 0;         // the attempt the request was started with
};

struct MCPOAuthApp {
    bool open = false;                  // the sign-in screen is showing
    std::string server;                 // the server being signed in
    std::optional<std::string> url;     // the authorisation URL, once announced
    std::optional<std::string> status;  // leads the help line
    std::size_t selected = 0;           // among the selectable rows
    std::uint64_t attempt = 0;          // a result of an older attempt is ignored
    tui::Rect list_area;                // the action list of the last frame
    std::optional<rt::Sender<Event>> events;
    bool show_url = false;  // the URL shows in the detail text
    bool pending = false;   // a login request is in flight
    bool failed = false;    // the last login failed
};

enum class Action : std::uint8_t { OpenBrowser, CopyUrl, ToggleUrl };

// One line of the action list.
struct Note {
    std::string text;
};
struct Blank {};
struct ActionRow {
    std::string label;
    Action action;
};
struct Row {
    std::variant<Note, Blank, ActionRow> item;
    bool selectable() const { return std::holds_alternative<ActionRow>(item); }
};

// Closes the MCP screen, opens this one for `server` and starts a login.
void open(app::App& app, server::process::Client& client, const std::string& server);
// Starts a new attempt; sends the login when a session and the channel exist.
void start_login(app::App& app, server::process::Client& client);
// The open screen takes the authorisation URL and waits for the browser.
void on_auth_url(app::App& app, std::string url);
// Applies one login result on the event loop; releases its in-flight count first.
void apply_event(app::App& app, server::process::Client& client, Event event);
// Closes the screen; a late result of the current attempt is then ignored.
void dismiss(app::App& app);
// `dismiss`, then the MCP screen is read again and reopened.
void close(app::App& app, server::process::Client& client);

std::vector<Row> rows(const MCPOAuthApp& oauth);
std::string detail(const MCPOAuthApp& oauth);
std::string help_text(const MCPOAuthApp& oauth);

void navigate(MCPOAuthApp& oauth, bool down);
void select(app::App& app);
// R: a new attempt unless one is pending.
void refresh(app::App& app, server::process::Client& client);
void press(app::App& app, std::uint16_t column, std::uint16_t row);
void release(app::App& app, std::uint16_t column, std::uint16_t row);
std::optional<std::size_t> action_at(const MCPOAuthApp& oauth, std::uint16_t column, std::uint16_t row);

// Shared with the connector sign-in screen.
namespace panel {
// `selected` one step down (towards `count` − 1) or up, without wrapping.
std::size_t step(std::size_t selected, std::size_t count, bool down);
// The selectable index of the row at `line` of `list_area`, when that row is selectable.
std::optional<std::size_t> index_at(tui::Rect list_area, const std::vector<bool>& selectable, std::uint16_t column,
                                    std::uint16_t row);
// Opens `url` in the browser when it is a web address; true only when the
// opener started (otherwise the screen shows the URL to open by hand).
bool open_in_browser(const std::string& url);
// Copies `url` and tells so in a toast.
void copy_url(app::App& app, const std::string& url);
// A request error's outermost message ("{method} failed").
std::string failure_text(const std::exception& e);
}  // namespace panel

}  // namespace qarv::mcp_oauth
