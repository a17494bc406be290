/*
 * Draws the MCP screen and settles its scroll offset. The full-screen pass wraps the rows into
 * lines, sizes the panel from their number and hands both to the box pass, which paints title,
 * search line, visible lines, scrollbar and key hints. The box pass settles the offset before
 * reading it, and leaves the list area and each line's row index in the app state. Its coordinates
 * are computed in size_t and clamped to 16 bits when handed on.
 */
#include "ui/mcp.hpp"

#include <algorithm>

#include "mcp/browser.hpp"
#include "mcp/labels.hpp"
#include "mcp/rows.hpp"
#include "tui/widgets.hpp"
#include "ui/auth_app.hpp"
#include "ui/frame_layout.hpp"
#include "ui/mcp/search.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::mcp {

namespace mcp_draw_detail {

namespace feature = qarv::mcp;

// Clamps where a plain cast would wrap: 65540 becomes 65535, not column 4.
std::uint16_t sat(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }
std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Writes `text` at `column`, cut before `end` (the box's right border); the
// next column is `column` plus its scalar count.
std::size_t put(tui::Buffer& buf, std::size_t column, std::size_t end, std::uint16_t y, std::string_view text,
                const tui::Style& style) {
    // The returned column counts the whole text even when it was cut, so it can lie past `end`.
    // The next call then writes nothing, and the same test keeps `end - column` from wrapping.
    end = std::min<std::size_t>(end, buf.area().right());
    if (column < end) buf.set_stringn(sat(column), y, text, end - column, style);
    return column + feature::labels::scalar_count(text);
}

}  // namespace mcp_draw_detail

void reconcile_scroll(qarv::mcp::MCPApp& mcp, const std::vector<layout::VisualLine>& lines, std::size_t list_height) {
    if (list_height == 0) return;
    std::size_t scroll = mcp.scroll;
    if (!mcp.manual_scroll) {
        const auto first = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.selected; });
        if (first != lines.end()) {
            const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const auto& l) { return l.selected; });
            const auto f = static_cast<std::size_t>(first - lines.begin());
            // A row can cover several wrapped lines, so its last one is searched from the back: in
            // 10 lines, a distance of 2 from the end is index 7.
            const std::size_t l = lines.size() - 1 - static_cast<std::size_t>(last - lines.rbegin());
            if (f < scroll) {
                scroll = f;
            } else if (l >= scroll + list_height) {
                scroll = std::min(f, l + 1 - list_height);
            }
        }
    }
    // Applies to manual scrolling too: 12 lines in 5 rows scroll to 7 at most, and a list that
    // fits goes back to 0.
    mcp.scroll = std::min(scroll, mcp_draw_detail::minus(lines.size(), list_height));
}

void draw_box(qarv::mcp::MCPApp& mcp, bool blink_on, const std::vector<qarv::mcp::rows::Row>& rows,
              const std::vector<layout::VisualLine>& lines, std::uint16_t header, ui::mouse::Regions& regions,
              tui::Buffer& buf, tui::Rect panel) {
    using namespace mcp_draw_detail;
    const std::size_t x = panel.x, y = panel.y, w = panel.width, h = panel.height;
    auth_app::clear_bordered(buf, panel);
    buf.set_stringn(sat(x + 2), sat(y + 1), feature::rows::title(mcp), minus(w, 3), auth_app::title_style());
    if (header != 1) search::draw(mcp, blink_on, regions, buf, panel);

    // The 3 rows are the two borders and the key hints, so the list ends right above the hints.
    const std::size_t list_height = minus(h, header + 3u);
    const tui::Rect list(sat(x + 1), sat(y + 1 + header), sat(minus(w, 2)), sat(list_height));
    mcp.list_area = list;
    regions.register_region(list, ui::mouse::MouseTarget::McpBrowser);
    reconcile_scroll(mcp, lines, list_height);
    // Holds an entry for every laid-out line, not just the visible ones, so a lookup has to add
    // `scroll` to the screen row.
    mcp.line_rows.clear();
    mcp.line_rows.reserve(lines.size());
    for (const auto& l : lines) mcp.line_rows.push_back(l.row);

    // Nothing is written over the right border.
    const std::size_t border = minus(x + w, 1);
    const bool overflow = lines.size() > list_height;
    // Matches the 6 or 7 columns `draw` takes off before wrapping. At x 0 and width 40 an
    // overflowing list fills columns 3 to 35, the scrollbar takes 36 and the border 39.
    const std::size_t fill = minus(w, overflow ? 7 : 6);
    const tui::Style lit = tui::Style{}.with_bg(theme::block_cursor_bg());
    for (std::size_t k = 0; k < list_height && mcp.scroll + k < lines.size(); ++k) {
        const auto& line = lines[mcp.scroll + k];
        const std::uint16_t row = sat(list.y + k);
        // Painted before the text so that the highlight also covers the cells after the line's
        // last character.
        if (line.selected) buf.set_style(tui::Rect(sat(x + 3), row, sat(fill), 1), lit);
        std::size_t column = x + 3;
        for (const auto& [text, style] : line.spans) column = put(buf, column, border, row, text, style);
    }
    if (overflow)
        ui::scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::McpBrowser,
                                  tui::Rect(sat(minus(x + w, 4)), list.y, 1, list.height), lines.size(), list_height,
                                  mcp.scroll);

    if (h < 2) return;
    const tui::Style key =
        tui::Style{}.with_fg(theme::primary()).with_bg(theme::background()).add(tui::Modifier::BOLD);
    const tui::Style label = theme::muted_style().with_bg(theme::background());
    const std::uint16_t help_row = sat(y + h - 2);
    std::size_t column = x + 2;
    for (const auto& [k, d] : feature::help::help_text(mcp, rows)) {
        column = put(buf, column, border, help_row, k, key);
        column = put(buf, column, border, help_row, d, label);
    }
}

void draw(qarv::mcp::MCPApp& mcp, bool blink_on, const Surroundings& around, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area) {
    using namespace mcp_draw_detail;
    buf.set_style(area, tui::Style{}.with_bg(theme::background()));
    const std::uint16_t loading_height = around.transcript_empty ? 3 : 2;
    const auto rows = feature::rows::rows(mcp);
    // While the search field has focus no line is selected, so the scroll offset is only clamped.
    const std::optional<std::size_t> highlighted =
        mcp.search_focused ? std::nullopt : std::optional<std::size_t>(mcp.selected);
    const std::size_t half = area.height / 2u;
    // The first layout only has to tell whether the list overflows.
    auto lines = layout::lines(rows, highlighted, minus(area.width, 6), half);
    // The first pass stops early and may lack rows, so an overflowing list is laid out again in
    // full, one column narrower for the scrollbar.
    if (lines.size() > half) lines = layout::lines(rows, highlighted, minus(area.width, 7));
    const std::uint16_t header = feature::rows::viewing_source(mcp) != nullptr ? 1 : 3;
    // Ten lines on a 40-row screen with the search line ask for 10 + 3 + 3 = 16 rows; a longer
    // list stops at 20 + 6.
    const std::uint16_t panel_height = sat(std::min(lines.size(), half) + header + 3u);

    const auto chunks = frame_layout::bottom_app_chunks(area, loading_height, panel_height, around.has_todos);
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    regions.register_region(chunks.panel, ui::mouse::MouseTarget::Background);
    if (chunks.panel.height >= 5) draw_box(mcp, blink_on, rows, lines, header, regions, buf, chunks.panel);
    if (around.todo_row) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
}

}  // namespace qarv::ui::mcp
