/*
 * Translates the connector's sign-in state into the description that the shared panel draws.
 * view() only reads the state, while draw() also writes back the list rectangle the panel returns.
 */
#include "ui/connector_auth.hpp"

#include <fmt/format.h>

#include "connector_auth/rows.hpp"

namespace qarv::ui::connector_auth {

auth_app::View view(const qarv::connector_auth::ConnectorAuthApp& auth) {
    namespace rows = qarv::connector_auth::rows;
    auth_app::View v;
    v.title = fmt::format("Connector: {}", auth.connector);
    for (const auto& row : rows::rows(auth)) {
        if (const auto* note = std::get_if<rows::Note>(&row.item)) {
            v.rows.push_back(auth_app::Row::note(note->text));
        } else if (const auto* action = std::get_if<rows::ActionRow>(&row.item)) {
            v.rows.push_back(auth_app::Row{{{action->prefix, false}, {action->key, true}, {action->suffix, false}}, true});
        } else {
            // Any other kind of row becomes a default row instead of being skipped, so panel rows
            // stay one-to-one with the source rows, in the same order.
            v.rows.emplace_back();
        }
    }
    v.selected = auth.selected;
    v.detail = rows::detail(auth);
    v.help = rows::help_text(auth);
    return v;
}

void draw(qarv::connector_auth::ConnectorAuthApp& auth, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area) {
    auth.list_area = auth_app::draw(view(auth), ui::mouse::MouseTarget::ConnectorAuth, around, regions, buf, area);
}

}  // namespace qarv::ui::connector_auth
