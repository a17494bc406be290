#include "composer/input.hpp"
#include "event_loop/app.hpp"

namespace qarv::input {

void handle_mcp_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}
void handle_mcp_oauth_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}
void handle_connector_auth_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}

}  // namespace qarv::input
