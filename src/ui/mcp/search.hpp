// The search line of the MCP screen's panel: the "/" prompt and the filter
// field, with a caret and selection while the field has the focus.
//
//   ui::mcp::search::draw(app.mcp, blink_on, regions, buf, panel);
//
// Records the field's rectangle in `search_area` and registers it under
// `MouseTarget::McpBrowser`. The field scrolls so that the caret stays in
// view; characters take their display width.
#pragma once

#include "mcp/mcp.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"

namespace qarv::ui::mcp::search {

void draw(qarv::mcp::MCPApp& mcp, bool blink_on, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel);

}  // namespace qarv::ui::mcp::search
