/*
 * Turns the sign-in state of an MCP server into the title, rows, detail and help text of the
 * shared sign-in panel and has that panel paint them. The description is built anew for each draw,
 * so a change in the state shows up with the next frame.
 */
#include "ui/mcp_oauth.hpp"

#include <fmt/format.h>

namespace qarv::ui::mcp_oauth {

auth_app::View view(const qarv::mcp_oauth::MCPOAuthApp& oauth) {
    namespace feature = qarv::mcp_oauth;
    auth_app::View v;
    v.title = fmt::format("MCP Server: {}", oauth.server);
    for (const auto& row : feature::rows(oauth)) {
        if (const auto* note = std::get_if<feature::Note>(&row.item)) {
            v.rows.push_back(auth_app::Row::note(note->text));
        } else if (const auto* action = std::get_if<feature::ActionRow>(&row.item)) {
            v.rows.push_back(auth_app::Row{{{action->label, false}}, true});
        } else {
            // An empty row still takes its place, which keeps the panel's rows one to one with
            // those of `feature::rows`.
            v.rows.emplace_back();
        }
    }
    v.selected = oauth.selected;
    v.detail = {{feature::detail(oauth), false}};
    v.help = {{feature::help_text(oauth), false}};
    return v;
}

void draw(qarv::mcp_oauth::MCPOAuthApp& oauth, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area) {
    oauth.list_area = auth_app::draw(view(oauth), ui::mouse::MouseTarget::McpOauth, around, regions, buf, area);
}

}  // namespace qarv::ui::mcp_oauth
