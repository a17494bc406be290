// The MCP server sign-in screen, drawn through the shared sign-in panel.
//
//   ui::mcp_oauth::draw(app.mcp_oauth, around, regions, buf, area);
//
// The action list's rectangle is stored in `list_area` for the mouse.
#pragma once

#include "mcp/mcp_oauth.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/auth_app.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::mcp_oauth {

// The panel's description for one frame.
auth_app::View view(const qarv::mcp_oauth::MCPOAuthApp& oauth);
void draw(qarv::mcp_oauth::MCPOAuthApp& oauth, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area);

}  // namespace qarv::ui::mcp_oauth
