/*
 * Moves the highlight of the MCP screen, opens and leaves a source's page, and words the key
 * hints. The functions share MCPApp: `detail` tells the two pages apart, `selected` is an index
 * into the rows that rows::rows returns, and `scroll` with `manual_scroll` places the view. A
 * mouse click takes two steps: press highlights the row under the pointer, and release then goes
 * through select, as Enter does.
 */
#include "mcp/browser.hpp"

#include "event_loop/app.hpp"
#include "mcp/mcp_command.hpp"
#include "mcp/rows.hpp"
#include "mcp/search.hpp"
#include "ui/mouse/regions.hpp"
#include "terminal/external_url.hpp"
#include "mcp/mcp.hpp"

namespace qarv::mcp::browser {

void back(MCPApp& mcp) {
    if (!mcp.detail) return;
    mcp.detail.reset();
    mcp.manual_scroll = false;
    mcp.selected = 0;
    mcp.scroll = 0;
    reconcile_selection(mcp);
}

void close(app::App& app) {
    auto& mcp = *app.mcp;
    mcp.open = false;
    mcp.search = SearchField{};
    // press tests this area without asking whether the screen is open, so the last drawn one must
    // not stay behind.
    mcp.search_area = tui::Rect{};
    mcp.search_focused = false;
    mcp.detail.reset();
    add_result(app, "MCP and connectors closed.");
}

// Steps over rows that cannot be selected and does not wrap. When nothing selectable is left in
// that direction, up or down, the list page hands the focus to the search field, while a detail
// page keeps its highlight.
void navigate(MCPApp& mcp, bool down) {
    mcp.manual_scroll = false;
    const auto all = rows::rows(mcp);
    std::optional<std::size_t> target;
    if (down) {
        for (std::size_t i = mcp.selected + 1; i < all.size(); ++i) {
            if (all[i].selectable()) {
                target = i;
                break;
            }
        }
    } else {
        // A stale index past the end is cut to the row count: with `selected` 9 and 4 rows the
        // scan starts at row 3.
        for (std::size_t i = std::min(mcp.selected, all.size()); i > 0; --i) {
            if (all[i - 1].selectable()) {
                target = i - 1;
                break;
            }
        }
    }
    if (target) {
        mcp.selected = *target;
    } else if (!mcp.detail) {
        search::focus(mcp);
    }
}

void select(app::App& app) {
    auto& mcp = *app.mcp;
    const auto all = rows::rows(mcp);
    if (mcp.selected >= all.size()) return;
    const rows::Row& row = all[mcp.selected];
    if (const auto* source = row.get<rows::Source>()) {
        mcp.search_focused = false;
        mcp.detail.emplace(source->name, source->kind);
        mcp.manual_scroll = false;
        mcp.selected = 0;
        mcp.scroll = 0;
        reconcile_selection(mcp);
        // Must follow the opening of the page, because the check in request_auth concerns the
        // source being viewed.
        request_auth(app);
    } else if (row.get<rows::ManageConnectors>() != nullptr) {
        // The link comes from the app-server: only a web page is opened.
        const auto& url = mcp.state.manage_connectors_url;
        if (url && mcp_command::may_open(*url)) external_url::open(*url);
    }
}

void request_auth(app::App& app) {
    auto& mcp = *app.mcp;
    if (!mcp.events || !viewing_awaits_auth(mcp)) return;
    // A full or closed channel drops the event, and its guard gives the count back.
    (void)mcp.events->try_send(Event{app.commit_started(), AuthRequested{}});
}

// Checks again when the event is applied, since the user may have closed the screen or left the
// page after it was queued.
const MCPSourceSummary* awaiting_sign_in(const MCPApp& mcp) {
    if (!mcp.open || !viewing_awaits_auth(mcp)) return nullptr;
    return rows::viewing_source(mcp);
}

std::pair<bool, std::size_t> row_at(const MCPApp& mcp, std::uint16_t column, std::uint16_t row) {
    if (!mcp.open || !ui::mouse::area_contains(mcp.list_area, column, row)) return {false, 0};
    // The area test has ruled out a row above the list, so the difference is not negative. With
    // scroll 4, a list starting at y 3 and a press at row 5, the line is 6.
    const std::size_t line = mcp.scroll + (row - mcp.list_area.y);
    if (line >= mcp.line_rows.size()) return {false, 0};
    const std::size_t index = mcp.line_rows[line];
    const auto all = rows::rows(mcp);
    // `line_rows` dates from the last drawing and there may be fewer rows by now, so the index is
    // checked before use.
    return {index < all.size() && all[index].selectable(), index};
}

void press(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& mcp = *app.mcp;
    if (!mcp.detail && ui::mouse::area_contains(mcp.search_area, column, row)) {
        search::focus(mcp);
        return;
    }
    if (const auto [selectable, index] = row_at(mcp, column, row); selectable) {
        mcp.search_focused = false;
        mcp.selected = index;
    }
}

// Opens a row only if the button comes up on the highlighted one, so pressing one row and dragging
// to another opens nothing.
void release(app::App& app, std::uint16_t column, std::uint16_t row) {
    const auto [selectable, index] = row_at(app.mcp, column, row);
    if (!selectable || index != app.mcp->selected) return;
    const auto all = rows::rows(app.mcp);
    if (all[index].get<rows::Source>() || all[index].get<rows::ManageConnectors>()) select(app);
}

void wheel(MCPApp& mcp, bool up) {
    mcp.manual_scroll = true;
    if (up) {
        mcp.scroll = mcp.scroll < 2 ? 0 : mcp.scroll - 2;
    } else {
        // Stops at the largest value instead of wrapping round to the top; the list's length is
        // not consulted here.
        mcp.scroll = mcp.scroll > SIZE_MAX - 2 ? SIZE_MAX : mcp.scroll + 2;
    }
}

}  // namespace qarv::mcp::browser

namespace qarv::mcp::help {

std::vector<Pair> help_text(const MCPApp& mcp) { return help_text(mcp, rows::rows(mcp)); }

// The pairs are views of string literals, so they stay valid after `mcp` and `all` are gone.
std::vector<Pair> help_text(const MCPApp& mcp, const std::vector<rows::Row>& all) {
    if (rows::viewing_source(mcp) != nullptr) {
        const bool tools = std::any_of(all.begin(), all.end(), [](const rows::Row& r) { return r.get<rows::Tool>(); });
        if (tools)
            return {{"↑↓/jk", " Navigate  "}, {"d", " Disable  "},      {"e", " Enable  "},
                    {"r", " Refresh  "},     {"Backspace", " Back  "}, {"Esc", " Close"}};
        return {{"↑↓/jk", " Navigate  "}, {"r", " Refresh  "}, {"Backspace", " Back  "}, {"Esc", " Close"}};
    }
    const rows::Source* source = mcp.selected < all.size() ? all[mcp.selected].get<rows::Source>() : nullptr;
    const std::string_view enter = source != nullptr && source->awaits_auth ? " Connect  " : " Show tools  ";
    return {{"↑↓/jk", " Navigate  "}, {"Enter", enter},       {"d", " Disable  "},
            {"e", " Enable  "},       {"r", " Refresh  "}, {"Esc", " Close"}};
}

}  // namespace qarv::mcp::help
