// The search field of the MCP screen's list page: a one-line filter edited
// with the shared key map and edit model, at most kSearchLimit bytes.
//
//   if (search::handle_key(app.mcp, key)) return;   // the field took the key
//   search::paste(app, text);                         // a bracketed paste while the screen shows
//
// Unfocused, the field takes only Left or "/" without modifiers (to focus);
// focused, it takes every key but Esc. A change of the text puts the
// highlight back on the first selectable row and scrolls to the top.
#pragma once

#include <cstdint>
#include <string>

#include "mcp/mcp.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::mcp::search {

// True when the field consumed the key.
bool handle_key(MCPApp& mcp, const tui::KeyEvent& key);
// Only while focused on the list page; control characters are skipped.
void paste(MCPApp& mcp, const std::string& text);
void paste(app::App& app, const std::string& text);
// One editing step (a character or a keymap action code); true when the text
// counts as changed (an inserted character, or any of the deleting actions).
bool edit(SearchField& field, std::uint32_t code);

void focus(MCPApp& mcp);
// Highlights the first (or last) selectable row and leaves the field; nothing
// when there is none.
void focus_list(MCPApp& mcp, bool last);
void query_changed(MCPApp& mcp);

}  // namespace qarv::mcp::search
