/*
 * Turns key presses on the MCP browser and the two sign-in screens into calls on those screens'
 * modules. Each handler picks at most one action per key from the key's type, and then from the
 * character for letter keys. Nothing is returned, so the caller can't tell an ignored key from one
 * that acted. The MCP browser differs from the other two in giving its search field the first look
 * at every key.
 */
#include "composer/input.hpp"
#include "connector_auth/connector_auth.hpp"
#include "event_loop/app.hpp"
#include "mcp/browser.hpp"
#include "mcp/mcp_oauth.hpp"
#include "mcp/refresh.hpp"
#include "mcp/search.hpp"
#include "mcp/toggle.hpp"
#include "mcp/mcp.hpp"
#include "server/process.hpp"

namespace qarv::input {

void handle_mcp_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    using T = tui::KeyCode::Type;
    // A key the search takes stops here, so a letter typed into it doesn't also trigger a shortcut
    // such as d or r below.
    if (mcp::search::handle_key(app.mcp, key)) return;
    // Modifiers are not looked at; letters are case-sensitive.
    switch (key.code.type) {
        case T::Backspace:
            mcp::browser::back(app.mcp);
            return;
        case T::Enter:
            mcp::browser::select(app);
            return;
        case T::Up:
            mcp::browser::navigate(app.mcp, false);
            return;
        case T::Down:
            mcp::browser::navigate(app.mcp, true);
            return;
        case T::Esc:
            mcp::browser::close(app);
            return;
        // Only character keys leave this switch for the next one; the other types return, so the
        // value is compared for characters alone.
        case T::Char:
            break;
        default:
            return;
    }
    switch (key.code.value) {
        case U'k':
            mcp::browser::navigate(app.mcp, false);
            break;
        case U'j':
            mcp::browser::navigate(app.mcp, true);
            break;
        // d and e ask for a fixed state through the same call instead of flipping the current one,
        // so pressing d twice requests "disabled" both times.
        case U'd':
            mcp::toggle::set_disabled(app, client, true);
            break;
        case U'e':
            mcp::toggle::set_disabled(app, client, false);
            break;
        case U'r':
            mcp::refresh::refresh(app, client);
            break;
        default:
            break;
    }
}

// Backspace closes this screen just as Esc does, whereas in the MCP browser it goes back. Movement
// is on the arrows only: j and k are ignored here, and r works in either case.
void handle_mcp_oauth_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    using T = tui::KeyCode::Type;
    // Modifiers are not looked at.
    switch (key.code.type) {
        case T::Backspace:
        case T::Esc:
            mcp_oauth::close(app, client);
            return;
        case T::Enter:
            mcp_oauth::select(app);
            return;
        case T::Up:
            mcp_oauth::navigate(app.mcp_oauth, false);
            return;
        case T::Down:
            mcp_oauth::navigate(app.mcp_oauth, true);
            return;
        case T::Char:
            if (key.code.value == U'r' || key.code.value == U'R') mcp_oauth::refresh(app, client);
            return;
        default:
            return;
    }
}

// Same key layout as handle_mcp_oauth_key, on the connector's state. navigate gets only that
// state, while close and refresh also receive the client.
void handle_connector_auth_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    using T = tui::KeyCode::Type;
    // Modifiers are not looked at; r refreshes also while a refresh runs.
    switch (key.code.type) {
        case T::Backspace:
        case T::Esc:
            connector_auth::close(app, client, "");
            return;
        case T::Enter:
            connector_auth::select(app);
            return;
        case T::Up:
            connector_auth::navigate(app.connector_auth, false);
            return;
        case T::Down:
            connector_auth::navigate(app.connector_auth, true);
            return;
        case T::Char:
            if (key.code.value == U'r' || key.code.value == U'R') connector_auth::refresh(app, client);
            return;
        default:
            return;
    }
}

}  // namespace qarv::input
