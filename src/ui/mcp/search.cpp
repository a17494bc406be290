/*
 * Draws the panel's search line: a slash, then a one-row field with the query or a placeholder.
 * The field area is stored for the mouse before anything can return early. Cursor, anchor and
 * selection are byte offsets into the query, while scrolling and clipping work in display columns;
 * the drawing loop carries both side by side.
 */
#include "ui/mcp/search.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "composer/chat_input.hpp"
#include "tui/unicode.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::mcp::search {

namespace search_draw_detail {

constexpr std::string_view kPlaceholder = "Search servers and connectors (/ or Left to focus)";

std::uint16_t sat(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535)); }

std::size_t char_width(std::string_view ch) { return static_cast<std::size_t>(std::max(0, tui::grapheme_width(ch))); }

}  // namespace search_draw_detail

void draw(qarv::mcp::MCPApp& mcp, bool blink_on, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel) {
    using namespace search_draw_detail;
    using tui::Modifier;
    const std::uint32_t x = panel.x, y = panel.y, w = panel.width;
    const tui::Style base_bg = tui::Style{}.with_bg(theme::background());
    tui::Style prompt = base_bg.with_fg(theme::text_muted());
    prompt = theme::is_ansi() ? prompt.add(Modifier::DIM) : prompt.remove(Modifier::DIM);
    buf.set_string(sat(x + 3), sat(y + 2), "/", prompt);

    // The field leaves 6 columns on its left and 3 on its right: a panel 40 wide gives 31. The
    // second bound keeps x + 6 + width within 65535.
    const std::uint32_t width = std::min<std::uint32_t>(w >= 9 ? w - 9 : 0, x <= 65529 ? 65529 - x : 0);
    const tui::Rect field(sat(x + 6), sat(y + 2), static_cast<std::uint16_t>(width), y + 2 >= 65535 ? 0 : 1);
    mcp.search_area = field;
    if (!field.is_empty()) regions.register_region(field, ui::mouse::MouseTarget::McpBrowser);
    // Also protects the scroll computation below, where a width of 0 would make `field.width - 1u`
    // wrap.
    if (field.width == 0) return;

    const auto& f = mcp.search;
    const bool empty = f.text.empty();
    const std::string_view text = empty ? kPlaceholder : std::string_view(f.text);
    const tui::Style text_style =
        empty ? prompt : tui::Style{}.with_fg(theme::foreground()).remove(Modifier::DIM);
    const tui::Style caret_style = tui::Style{text_style}.with_fg(theme::block_cursor_fg()).with_bg(theme::block_cursor_bg());

    const bool focused = mcp.search_focused;
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    std::size_t cursor = 0, offset = 0;
    if (focused && !empty) {
        cursor = utils::text_edit::clamp_offset(f.text, f.cursor);
        const std::optional<std::size_t> anchor =
            f.anchor ? std::optional(utils::text_edit::clamp_offset(f.text, *f.anchor)) : std::nullopt;
        selection = utils::text_edit::selection_range(anchor, cursor, f.text);
        const auto before = static_cast<std::size_t>(std::max(0, tui::display_width(text.substr(0, cursor))));
        // Scrolls just far enough to put the cursor in the last column: with 14 columns before it
        // and a field of 10, the offset is 14 - 9 = 5.
        offset = before > field.width - 1u ? before - (field.width - 1u) : 0;
    }
    const std::size_t end = offset + field.width;
    std::size_t column = 0;
    auto put = [&](std::string_view ch, std::size_t at) {
        const std::size_t cw = char_width(ch);
        const std::size_t left = column;
        column += cw;
        // The column has already advanced, so skipped characters still count. A wide character cut
        // by either edge is left out whole.
        if (cw == 0 || left < offset || column > end) return;
        const bool selected = selection && at >= selection->first && at < selection->second;
        const bool caret = focused && blink_on && at == cursor;
        buf.set_string(sat(x + 6 + (left - offset)), field.y, ch, selected || caret ? caret_style : text_style);
    };
    for (std::size_t i = 0; i < text.size() && column < end;) {
        const std::size_t len = utf8::decode(text, i).len;
        put(text.substr(i, len), i);
        i += len;
    }
    // This blank cell gives a cursor at the end of the query a place to show. With an empty query
    // the cursor stays at 0, so the caret falls on the placeholder's first character.
    if (column < end) put(" ", text.size() + (empty ? 1 : 0));
}

}  // namespace qarv::ui::mcp::search
