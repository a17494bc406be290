// The MCP screen's keys and pointer, beyond the search field: moving the
// highlight, opening a row, the two pages, closing, the wheel, and the hand-off
// to a sign-in screen for a source that awaits sign-in.
//
//   browser::navigate(app.mcp, true);        // "j" / Down
//   browser::select(app);                    // Enter on the highlighted row
//   browser::press(app, col, row);  browser::release(app, col, row);
//   browser::request_auth(app);              // queues AuthRequested, never waits
//   browser::awaiting_sign_in(app.mcp);      // AuthRequested applied: the source to sign in
//
// The hand-off goes through the event loop: Enter on a Source row that awaits
// sign-in opens its (empty) detail page and queues AuthRequested; when the loop
// applies it, it opens the OAuth or the connector sign-in screen for the source
// that page still shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "mcp/mcp.hpp"
#include "mcp/rows.hpp"

namespace qarv::mcp::browser {

void select(app::App& app);
void navigate(MCPApp& mcp, bool down);
// Leaves the detail page; nothing on the list page.
void back(MCPApp& mcp);
// Closes the screen, empties the search field, adds "MCP and connectors closed.".
void close(app::App& app);
void request_auth(app::App& app);
// The source of the open detail page when it awaits sign-in, or nothing.
const MCPSourceSummary* awaiting_sign_in(const MCPApp& mcp);
// Screen cells of a button press and release.
void press(app::App& app, std::uint16_t column, std::uint16_t row);
void release(app::App& app, std::uint16_t column, std::uint16_t row);
// (the row there is selectable, its index) for a cell of the last drawn list.
std::pair<bool, std::size_t> row_at(const MCPApp& mcp, std::uint16_t column, std::uint16_t row);
// Two lines per step; the list then keeps its offset until a key moves the highlight.
void wheel(MCPApp& mcp, bool up);

}  // namespace qarv::mcp::browser

namespace qarv::mcp::help {

using Pair = std::pair<std::string_view, std::string_view>;

// The key hints of the screen's bottom line, for its page and highlighted row;
// `rows` are the screen's current rows when the caller has them.
std::vector<Pair> help_text(const MCPApp& mcp);
std::vector<Pair> help_text(const MCPApp& mcp, const std::vector<rows::Row>& all);

}  // namespace qarv::mcp::help
