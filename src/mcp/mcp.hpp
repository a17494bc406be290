// The plug-in (MCP) server screen. While it is open its server list is
// refreshed in the background on a deadline. The screen's state record is
// here; its requests and drawing are not built yet: results that arrive are
// dropped and nothing draws the state.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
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

struct Event {
    rt::InFlight::Guard guard;
};

using server::proto_mcp::MCPSourceKind;
using server::proto_mcp::MCPState;

// A one-line text field of the composer's edit model: edited with
// chat_input::apply, offsets in bytes.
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
};

// Applies one result; releases the task's in-flight count.
void apply_event(app::App& app, server::process::Client& client, Event event);
// Refreshes the screen's servers from "/runtime/mcp"; the list is not built yet.
void apply_runtime(app::App& app, const server::json::Json& runtime);

namespace notices {
// Start-up notices about plug-in servers that failed or need sign-in; not built yet.
void show_post_init_notices(app::App& app, const server::json::Json& runtime);
}  // namespace notices

namespace refresh {
// When the open screen refreshes next; none while closed.
std::optional<Instant> refresh_deadline(const app::App& app);
// The deadline passed: clears it (no refresh request exists yet).
void background_refresh(app::App& app, server::process::Client& client);
}  // namespace refresh

}  // namespace qarv::mcp
