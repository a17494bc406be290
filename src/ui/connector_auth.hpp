// The connector sign-in screen, drawn through the shared sign-in panel.
//
//   ui::connector_auth::draw(app.connector_auth, around, regions, buf, area);
//
// The action list's rectangle is stored in `list_area` for the mouse.
#pragma once

#include "connector_auth/connector_auth.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/auth_app.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::connector_auth {

// The panel's description for one frame.
auth_app::View view(const qarv::connector_auth::ConnectorAuthApp& auth);
void draw(qarv::connector_auth::ConnectorAuthApp& auth, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::connector_auth
