/*
 * Builds the panel's texts from the state alone and keeps nothing between calls. Action rows exist
 * only once a URL has arrived, so the two notes before that leave nothing to select.
 */
#include "connector_auth/rows.hpp"

namespace qarv::connector_auth::rows {

std::vector<Row> rows(const ConnectorAuthApp& auth) {
    if (!auth.url_loaded) return {Row{Note{"Fetching authentication info..."}}};
    if (!auth.url) return {Row{Note{"This connector does not provide authentication"}}};
    // The order fixes the selection index: 0 opens the browser, 1 copies, 2 toggles the URL. The
    // note and the blank row are not counted.
    return {Row{Note{"This connector requires authentication"}}, Row{Blank{}},
            Row{ActionRow{"  Press ", "Enter", " to open auth in your browser", Action::OpenBrowser}},
            Row{ActionRow{"  Copy URL to clipboard", "", "", Action::CopyUrl}},
            Row{ActionRow{"  Manually show the URL", "", "", Action::ToggleUrl}}};
}

std::vector<Span> detail(const ConnectorAuthApp& auth) {
    // One empty span, not an empty list.
    if (!auth.url) return {{"", false}};
    std::vector<Span> out;
    if (auth.show_url) out.emplace_back(*auth.url + "\n\n", false);
    out.emplace_back("Once authenticated, press ", false);
    out.emplace_back("r", true);
    out.emplace_back(" to refresh", false);
    return out;
}

std::vector<Span> help_text(const ConnectorAuthApp& auth) {
    std::vector<Span> out;
    if (auth.status) out.emplace_back(*auth.status + "  ", false);
    out.emplace_back("Backspace", true);
    out.emplace_back(" Back", false);
    return out;
}

}  // namespace qarv::connector_auth::rows
