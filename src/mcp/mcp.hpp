// The MCP screen: a full-screen browser of the app-server's MCP servers and
// connectors, with a list page and one source's detail page. This module owns
// the screen's state record, the events its background tasks report, and the
// road by which the screen opens and takes new catalogue states.
//
//   mcp::show(app, client, "github");      // "/mcp github": a subcommand, or read then open
//   mcp::apply_event(app, client, ev);     // one task result, on the event loop
//   mcp::apply_runtime(app, runtime);      // a runtime value updates an open screen in place
//   mcp::reopen(app, client, name, true);  // back from a sign-in screen
//
// Every request runs as a task that owns a clone of the `Client` and reports
// one `Event` through the bounded channel `MCPApp::events`; each event holds
// one in-flight count, given back when `apply_event` has applied it (or by
// the sender when it cannot be delivered). The rows, drawing, keys, toggles
// and refresh are in the neighbouring modules (rows, labels, search, browser,
// help, toggle, refresh, commands; drawing in src/ui/mcp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "server/json.hpp"
#include "server/proto_mcp.hpp"
#include "tui/layout.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::mcp {

using Instant = std::chrono::steady_clock::time_point;
using server::json::Json;
using server::proto_mcp::MCPSourceKind;
using server::proto_mcp::MCPSourceStatus;
using server::proto_mcp::MCPSourceSummary;
using server::proto_mcp::MCPState;

namespace toggle {
// The target of one toggle request; it comes back inside ToggleFailed.
struct Toggle {
    std::string name;                 // the source
    std::optional<std::string> tool;  // one tool of it, or the whole source
    MCPSourceKind kind = MCPSourceKind::server;
    bool operator==(const Toggle&) const = default;
};
}  // namespace toggle

// The results of the screen's tasks.
struct Loaded {  // the catalogue read
    MCPState state;
    std::string filter;
    std::optional<Json> refreshed;  // the rediscovery run before the read, when it succeeded
    bool from_auth = false;         // the read after a sign-in screen
    // The read after a toggle whose answer had no runtime: it only updates an
    // open screen, and is dropped once the screen has closed.
    bool update_only = false;
};
struct Refreshed {
    std::optional<Json> value;  // none: the refresh failed
};
struct Toggled {
    Json value;
};
struct ToggleFailed {
    toggle::Toggle toggle;
    std::string message;
};
struct AuthRequested {};  // queued without a task: the detail page shows a source awaiting sign-in
struct Failed {
    std::string text;
    bool update_only = false;  // of an update-only read: the error entry only
};

struct Event {
    rt::InFlight::Guard guard;  // taken when the task was spawned (AuthRequested: when queued)
    std::variant<Loaded, Refreshed, Toggled, ToggleFailed, AuthRequested, Failed> payload;
};

// A one-line text field of the shared edit model: edited with
// utils::text_edit::apply, offsets in bytes.
struct SearchField {
    std::string text;  // at most kSearchLimit bytes
    std::size_t cursor = 0;
    std::optional<std::size_t> anchor;
    bool operator==(const SearchField&) const = default;
};

inline constexpr std::size_t kSearchLimit = 1024;

// The MCP screen's whole state, owned by the event loop. Rows are never
// stored: they are computed from `state`, `detail` and the search text, so
// `selected` and `line_rows` only mean something for the current ones.
struct MCPApp {
    SearchField search;       // the list page's filter
    tui::Rect search_area;    // where the search box was drawn on the last frame
    bool search_focused = false;
    MCPState state;           // what is shown, optimistic toggles included
    MCPState baseline;        // the state as last received; failed toggles revert to it
    std::vector<std::size_t> line_rows;  // per drawn list line, the index of its row
    std::optional<std::pair<std::string, MCPSourceKind>> detail;  // the source whose page is shown
    std::optional<Instant> refresh_deadline;  // when the next background refresh is due
    std::size_t selected = 0;
    std::size_t scroll = 0;   // first visible list line
    tui::Rect list_area;      // where the row list was drawn on the last frame
    std::optional<rt::Sender<Event>> events;  // none until the event channels are connected
    bool open = false;
    bool refreshing = false;  // a refresh task is in flight
    bool manual_scroll = false;  // scrolled by the wheel: drawing keeps `scroll`
    // "/mcp login" and "/mcp add" sign-ins of this front end whose login
    // request is still pending; an announced sign-in URL is opened in the
    // browser only while one is.
    rt::InFlight logins;
};

// "/mcp" and "/connectors" with the text after the command: a subcommand, or
// the catalogue read that opens the screen with the text as filter.
void show(app::App& app, server::process::Client& client, std::string_view argument);
// Starts the catalogue read task; nothing without a session id or channel.
void read_and_open(app::App& app, server::process::Client& client, std::string filter, bool refresh_first,
                   bool from_auth);
// The way back from the sign-in screens: read_and_open with `from_auth` set.
void reopen(app::App& app, server::process::Client& client, std::string filter, bool refresh_first);

// Applies one result; releases the event's in-flight count.
void apply_event(app::App& app, server::process::Client& client, Event event);
// A runtime value (an object with "runtime") updates an open screen in place.
void apply_runtime(app::App& app, const Json& runtime);
// Opens the closed screen on a loaded state (or adds the unknown-filter error).
void open(app::App& app, MCPState state, const std::string& filter, bool from_auth);
// Installs a new state, keeping the highlight on the same row by its id.
void set_state(app::App& app, MCPState state);
// The catalogue at a JSON pointer of `value`; none when missing or malformed.
std::optional<MCPState> state_at(const Json& value, std::string_view pointer);

// Local "command_result" and "command_error" entries with a new id.
void add_result(app::App& app, std::string_view text);
void add_error(app::App& app, std::string_view text);

// The row id of the highlighted row, when it has one.
std::optional<std::string> current_row_id(const MCPApp& mcp);
// Highlights the first row with that id; no change when none has it.
void select_row_id(MCPApp& mcp, const std::string& id);
// The shown detail page's source awaits sign-in.
bool viewing_awaits_auth(const MCPApp& mcp);

namespace notices {
// Once the session is ready: a toast per discovery error, then one message
// about the servers that need OAuth sign-in.
void show_post_init_notices(app::App& app, const Json& runtime);
}  // namespace notices

}  // namespace qarv::mcp
