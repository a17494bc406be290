/*
 * Sizes and paints a list with the main conversation as row 0 and child n as row n + 1. The layout
 * gets its line count from height and hands the area to draw, which picks a scroll offset and
 * builds the visible rows one by one. ListState is shared both ways: cursor, hover, focus and
 * scroll are read from it, and what was drawn is written back.
 */
#include "ui/subagent_list.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "subagents/display.hpp"
#include "ui/bottom_bar.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::subagent_list {

namespace {

using subagents::list::ListState;
using subagents::list::RowKey;
using tui::Line;
using tui::Span;
using tui::Style;

constexpr std::size_t kPanelViewingRows = 6;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "·" is two bytes but counts
// 1, so a byte count would make the padding in draw too short.
std::size_t panel_char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

Style panel_main_row_style(bool cursor, bool viewing) {
    if (cursor) return Style{}.with_fg(theme::primary()).with_bg(theme::surface());
    return Style{}.with_fg(viewing ? theme::foreground() : theme::primary());
}

Line panel_row_line(const ListState& list, std::size_t row, const std::optional<RowKey>& marker_key) {
    const std::optional<RowKey> key = list.key_of(row);
    const bool cursor = row == list.cursor;
    // Testing key first leaves a row without a key unmarked when marker_key is empty too, as two
    // empty optionals compare equal.
    const char* marker = key && key == marker_key ? "> " : "  ";
    if (row == 0) {
        const Style style = panel_main_row_style(cursor, list.last_viewed.has_value());
        return Line({Span(marker, style), Span("Main conversation", style.add(tui::Modifier::BOLD))});
    }
    const auto& child = list.rows[row - 1];
    const bool hovered = list.hover && list.hover->child == child.id;
    const Style style = row_style(cursor, list.last_viewed == child.id, hovered);
    namespace display = subagents::display;
    return Line({Span(marker, style), Span(display::display_name(child.agent_type), style.add(tui::Modifier::BOLD)),
                 Span(" (" + display::display_name(child.name) + ") ", style),
                 Span("[" + display::status_label(child.status) + "]",
                      Style{}.with_fg(display::status_tone(child.status))),
                 Span(" · " + bottom_bar::format_token_count(child.context_tokens()) + " tokens", theme::muted_style())});
}

}  // namespace

// `rows` counts children only, hence the + 1 for the main row: 10 children with one viewed give 1
// + min(11, 6) = 7 lines.
std::uint16_t height(std::size_t rows, bool viewed_listed) {
    if (rows == 0) return 0;
    if (viewed_listed) return static_cast<std::uint16_t>(1 + std::min(rows + 1, kPanelViewingRows));
    return static_cast<std::uint16_t>(std::min(rows + 1, subagents::list::kMaxVisibleRows));
}

// The first match wins: cursor, viewed, hovered. In an ansi theme blend returns primary unchanged,
// so hovered looks like viewed.
Style row_style(bool cursor, bool viewed, bool hovered) {
    if (cursor) return Style{}.with_fg(theme::primary()).with_bg(theme::surface());
    if (viewed) return Style{}.with_fg(theme::primary());
    if (hovered) return Style{}.with_fg(theme::blend(theme::primary(), tui::Color::rgb(0, 0, 0), 0.1f));
    return Style{}.with_fg(theme::foreground());
}

void draw(ListState& list, const subagents::list::PublicChildSession* viewed, ui::mouse::Regions& regions,
          tui::Buffer& buf, tui::Rect area) {
    // Hover outranks the cursor for the marker; an unfocused list without hover shows none.
    const std::optional<RowKey> marker_key = list.hover ? list.hover : list.focused ? list.key_of(list.cursor) : std::nullopt;
    if (area.height == 0 || list.rows.empty()) {
        list.hits.clear();
        return;
    }
    if (area.width > 0) regions.register_region(area, ui::mouse::MouseTarget::SubagentList);
    list.area = area;
    std::uint16_t y = area.y;
    std::uint16_t lines = area.height;
    if (viewed) {
        std::string text = " Viewing " + subagents::display::display_name(viewed->name) + " · read-only · Esc to return ";
        const std::size_t used = panel_char_count(text);
        if (used < area.width) text.append(area.width - used, ' ');
        buf.set_stringn(area.x, y, text, area.width, Style{}.with_fg(theme::foreground()));
        ++y;
        // Cannot wrap, since height 0 returned above; at height 1 no row is drawn.
        --lines;
    }
    const std::size_t total = list.rows.size() + 1;
    const std::size_t visible = std::min<std::size_t>(lines, subagents::list::kMaxVisibleRows);
    // A manual scroll wins even if it hides the cursor. Otherwise the cursor lands on the last
    // visible row: cursor 8 with 6 visible gives offset 3.
    std::size_t offset = list.scroll ? *list.scroll : (list.cursor + 1 > visible ? list.cursor + 1 - visible : 0);
    // Stops at the last full page: 10 rows with 6 visible allow at most offset 4.
    offset = std::min(offset, total > visible ? total - visible : 0);
    list.offset = offset;
    list.hits.clear();
    const auto inner_x = static_cast<std::uint16_t>(area.x + (area.width > 0 ? 1 : 0));
    const std::size_t inner_width = area.width > 2 ? area.width - 2u : 0;
    for (std::size_t row = offset; row < total && row - offset < visible; ++row, ++y) {
        list.hits.push_back(subagents::list::RowHit{area.x, y, area.width, 1, row});
        if (row == list.cursor) buf.set_style(tui::Rect{area.x, y, area.width, 1}, Style{}.with_bg(theme::surface()));
        buf.set_line(inner_x, y, panel_row_line(list, row, marker_key), inner_width);
    }
}

}  // namespace qarv::ui::subagent_list
