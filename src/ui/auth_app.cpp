#include "ui/auth_app.hpp"

#include <algorithm>
#include <optional>

#include "mcp/labels.hpp"
#include "tui/widgets.hpp"
#include "ui/frame_layout.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::auth_app {

namespace auth_app_detail {

// Positions are computed in `std::size_t` and clamped to 65535 only when handed to the buffer, so
// a large sum can't wrap round to a small coordinate. `minus` likewise stops at 0 for panels
// narrower than their margins.
std::uint16_t sat(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }
std::size_t minus(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

tui::Style base() { return tui::Style{}.with_fg(theme::foreground()).with_bg(theme::background()); }

}  // namespace auth_app_detail

void clear_bordered(tui::Buffer& buf, tui::Rect panel) {
    // The old cells are cleared before the base style and border go on, so nothing drawn earlier
    // shows through the panel.
    tui::Clear{}.render(panel, buf);
    buf.set_style(panel, auth_app_detail::base());
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
        .render(panel, buf);
}

tui::Style title_style() {
    return tui::Style{}.with_fg(theme::primary()).with_bg(theme::background()).add(tui::Modifier::BOLD);
}

std::vector<Line> fold(const Line& line, std::size_t width) {
    // Only a line made of a single span is folded; lines with several spans, or none, are returned
    // whole whatever their length.
    if (line.size() != 1 || qarv::mcp::labels::scalar_count(line.front().first) <= width) return {line};
    std::vector<Line> out;
    for (auto& piece : utils::text::wrap_hard(line.front().first, width))
        out.push_back(Line{{std::move(piece), line.front().second}});
    return out;
}

std::vector<Line> detail_lines(const Line& detail, std::size_t width) {
    // Starts with one line, so empty detail still takes up one row of the panel.
    std::vector<Line> lines(1);
    for (const auto& [text, emphasized] : detail) {
        std::size_t start = 0;
        for (bool first = true;; first = false) {
            const std::size_t end = text.find('\n', start);
            // A span continues the current line, and only a line feed within it opens a new one,
            // with the same emphasis. The spans "a\nb" and "c" give the lines "a" and "b" + "c".
            if (!first) lines.emplace_back();
            lines.back().emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                                      emphasized);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    std::vector<Line> out;
    for (const auto& line : lines)
        for (auto& folded : fold(line, width)) out.push_back(std::move(folded));
    return out;
}

std::size_t draw_spans(tui::Buffer& buf, std::size_t column, std::uint16_t y, const Line& spans,
                       const tui::Style& base) {
    using namespace auth_app_detail;
    // Derived from `base`, so emphasized text keeps the background of its row, including that of
    // the highlighted one.
    const tui::Style emphasized = base.with_fg(theme::primary()).add(tui::Modifier::BOLD).remove(tui::Modifier::DIM);
    for (const auto& [text, flag] : spans) {
        // The column is tested before `sat` clamps it, so text beyond the buffer is skipped
        // instead of landing on its last column. The column still advances, and the result is
        // where the next text would start.
        if (column < buf.area().right() && y < buf.area().bottom())
            buf.set_string(sat(column), y, text, flag ? emphasized : base);
        column += qarv::mcp::labels::scalar_count(text);
    }
    return column;
}

tui::Rect draw_box(const View& view, const std::vector<Line>& detail, tui::Buffer& buf, tui::Rect panel) {
    using namespace auth_app_detail;
    const std::size_t x = panel.x, y = panel.y, w = panel.width, h = panel.height;
    // With four rows or fewer nothing is painted, and the caller gets an empty list rectangle.
    if (h <= 4) return tui::Rect{};
    clear_bordered(buf, panel);
    draw_spans(buf, x + 2, sat(y + 1), {{view.title, false}}, title_style());

    // The highlighted row is the one holding the `selected`-th selectable row.
    std::optional<std::size_t> lit;
    for (std::size_t i = 0, n = 0; i < view.rows.size(); ++i) {
        if (!view.rows[i].selectable) continue;
        // `selected` counts selectable rows only: with a heading followed by two choices,
        // `selected` 1 lights row 2. If it is past the last selectable row, no row is lit.
        if (n++ == view.selected) {
            lit = i;
            break;
        }
    }
    const tui::Style cursor = tui::Style{}
                                  .with_fg(theme::block_cursor_fg())
                                  .with_bg(theme::block_cursor_bg())
                                  .add(tui::Modifier::BOLD);
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        const std::uint16_t line = sat(y + 3 + i);
        if (lit == i) {
            // The bar leaves the border and two more columns free on each side. It is painted
            // before the text, which then goes on top.
            buf.set_style(tui::Rect(sat(x + 3), line, sat(minus(w, 6)), 1),
                          tui::Style{}.with_bg(theme::block_cursor_bg()));
        }
        draw_spans(buf, x + 3, line, view.rows[i].spans, lit == i ? cursor : base());
    }
    const std::size_t detail_top = y + 3 + view.rows.size() + 1;
    for (std::size_t i = 0; i < detail.size(); ++i) draw_spans(buf, x + 2, sat(detail_top + i), detail[i], base());
    draw_spans(buf, x + 2, sat(detail_top + detail.size() + 1), view.help,
               theme::muted_style().with_bg(theme::background()));
    // Spans the full width inside the border and includes rows that can't be selected, so the line
    // within it equals the index into `view.rows`.
    return tui::Rect(sat(x + 1), sat(y + 3), sat(minus(w, 2)), sat(view.rows.size()));
}

tui::Rect draw(const View& view, ui::mouse::MouseTarget list_target, const Surroundings& around, ui::mouse::Regions& regions,
               tui::Buffer& buf, tui::Rect area) {
    using namespace auth_app_detail;
    buf.set_style(area, tui::Style{}.with_bg(theme::background()));
    const std::uint16_t loading_height = around.transcript_empty ? 3 : 2;
    // Four columns go to the border and one blank column on each side.
    const auto detail = detail_lines(view.detail, minus(area.width, 4));
    // The 7 covers two borders, the title, three blank rows and the help line. Three rows and two
    // detail lines give 12: rows at 3 to 5, detail at 7 and 8, help at 10 and the lower border at
    // 11. A change to the offsets in `draw_box` must be matched here.
    const std::uint16_t panel_height = sat(view.rows.size() + detail.size() + 7);
    const auto chunks = frame_layout::bottom_app_chunks(area, loading_height, panel_height, around.has_todos);
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    regions.register_region(chunks.panel, ui::mouse::MouseTarget::Background);
    const tui::Rect list = draw_box(view, detail, buf, chunks.panel);
    regions.register_region(list, list_target);
    if (around.todo_row) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
    return list;
}

}  // namespace qarv::ui::auth_app
