// The MCP screen: the transcript and the loading row on top, the todo row and
// the bottom bar at the bottom, and between them a bordered panel with the
// title, the search line, the list of rows and a line of key hints.
//
//   ui::mcp::draw(app.mcp, blink_on, around, regions, buf, area);
//
// The drawing writes back what the mouse and keys need of the last frame:
// `search_area`, `list_area`, `line_rows` and the clamped `scroll`. The panel
// is registered as `MouseTarget::Background` (presses there do nothing), the
// list and the search field as `McpBrowser`. A panel under 5 rows is left empty.
#pragma once

#include <cstddef>
#include <vector>

#include "mcp/mcp.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/mcp/layout.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::mcp {

void draw(qarv::mcp::MCPApp& mcp, bool blink_on, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area);
// The bordered panel; `header` is 1 on a source page, else 3.
void draw_box(qarv::mcp::MCPApp& mcp, bool blink_on, const std::vector<qarv::mcp::rows::Row>& rows,
              const std::vector<layout::VisualLine>& lines, std::uint16_t header, ui::mouse::Regions& regions,
              tui::Buffer& buf, tui::Rect panel);
// Keeps the highlighted row in view (unless the wheel scrolled the list) and
// clamps `scroll` to the lines; nothing without list rows.
void reconcile_scroll(qarv::mcp::MCPApp& mcp, const std::vector<layout::VisualLine>& lines, std::size_t list_height);

}  // namespace qarv::ui::mcp
