#include "ui/todo.hpp"

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::todo {

namespace {

using tui::Modifier;
using tui::Style;

// Sort key for the sidebar, where lower comes first. It differs from the enum's order, which has
// Pending before InProgress.
int group(TodoStatus s) {
    switch (s) {
        case TodoStatus::InProgress:
            return 0;
        case TodoStatus::Pending:
            return 1;
        case TodoStatus::Completed:
            return 2;
        case TodoStatus::Cancelled:
            break;
    }
    return 3;
}

}  // namespace

const char* status_icon(TodoStatus status) {
    switch (status) {
        case TodoStatus::InProgress:
            return "▶";
        case TodoStatus::Completed:
            return "☑";
        case TodoStatus::Cancelled:
            return "☒";
        case TodoStatus::Pending:
            break;
    }
    return "☐";
}

Style status_style(TodoStatus status) {
    switch (status) {
        case TodoStatus::InProgress:
            return theme::text(theme::warning());
        case TodoStatus::Completed:
            return theme::text(theme::success());
        case TodoStatus::Cancelled:
            return theme::muted_style();
        case TodoStatus::Pending:
            break;
    }
    return theme::text(theme::foreground());
}

// Cancelled items count on neither side: two completed, one pending and one cancelled give "2/3".
std::string progress_label(const std::vector<TodoItem>& items) {
    auto done = std::count_if(items.begin(), items.end(), [](const TodoItem& i) { return i.status == TodoStatus::Completed; });
    auto live = std::count_if(items.begin(), items.end(), [](const TodoItem& i) { return i.status != TodoStatus::Cancelled; });
    return std::to_string(done) + "/" + std::to_string(live);
}

std::vector<tui::Line> sidebar_rows(const std::vector<TodoItem>& items, std::uint16_t inner_width) {
    std::vector<tui::Line> rows;
    if (items.empty()) {
        rows.emplace_back("No todos", theme::muted_style());
        return rows;
    }
    // Pointers are sorted so that the caller's list keeps its order. The stable sort leaves items
    // of the same status in the order they were given.
    std::vector<const TodoItem*> ordered;
    for (const auto& i : items) ordered.push_back(&i);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TodoItem* a, const TodoItem* b) { return group(a->status) < group(b->status); });
    // Two columns go to the icon and the space after it; continuation lines are indented by the
    // same two.
    const std::size_t width = inner_width < 2 ? 0 : inner_width - 2u;
    for (std::size_t n = 0; n < ordered.size(); ++n) {
        if (n > 0) rows.emplace_back("");
        const auto* item = ordered[n];
        const Style st = status_style(item->status);
        const std::string icon = status_icon(item->status);
        std::vector<std::string> lines;
        if (!item->content.empty()) lines = utils::text::wrap_hard(item->content, width);
        // An item without text still gets a row with its icon, so it isn't lost from the list.
        if (lines.empty()) {
            rows.emplace_back(icon + " ", st);
            continue;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            rows.emplace_back(i == 0 ? icon + " " + lines[i] : "  " + lines[i], st);
        }
    }
    return rows;
}

void draw_sidebar(const std::vector<TodoItem>& items, std::uint64_t& scroll, ui::mouse::Regions& regions,
                  tui::Buffer& buf, tui::Rect area) {
    // Too small a sidebar draws nothing and registers no region, so the mouse finds no target
    // where nothing is shown.
    if (area.width <= 5 || area.height < 5) return;
    regions.register_region(area, ui::mouse::MouseTarget::TodoSidebar);
    const Style title_style = Style{}.with_fg(theme::primary()).add(Modifier::BOLD).remove(Modifier::DIM);
    tui::Block block;
    block.borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Rounded)
        .border_style(Style{}.with_fg(theme::primary()).remove(Modifier::DIM))
        .style(Style{}.with_bg(theme::surface()))
        .padding(tui::Padding::horizontal(1))
        .title(tui::Line(" Todos · " + progress_label(items) + " done ", title_style));
    block.render(area, buf);
    const tui::Rect inner = block.inner(area);
    if (inner.width < 1 || inner.height < 2) return;
    // The last inner row is kept for the "esc to close" line; the height check above ensures at
    // least one row is left for the list.
    const std::uint16_t list_h = inner.height - 1;
    auto rows = sidebar_rows(items, inner.width);
    std::uint64_t max_offset = rows.size() > list_h ? rows.size() - list_h : 0;
    // Must come before the slice below, whose start would otherwise pass the end of `rows` when
    // the list has shrunk. With 20 rows and room for 8, the largest offset is 12 and the slice is
    // rows 12 to 19.
    scroll = std::min(scroll, max_offset);
    std::vector<tui::Line> visible(rows.begin() + static_cast<std::ptrdiff_t>(scroll),
                                   rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(rows.size(), scroll + list_h)));
    tui::Paragraph(tui::Text(std::move(visible))).render(tui::Rect(inner.x, inner.y, inner.width, list_h), buf);
    tui::Paragraph(tui::Text(tui::Line("esc to close", theme::muted_style())))
        .alignment(tui::Alignment::Right)
        .render(tui::Rect(inner.x, static_cast<std::uint16_t>(inner.y + list_h), inner.width, 1), buf);
}

void draw_row(const std::optional<std::string>& summary, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    if (area.is_empty()) return;
    // Registered before the summary check, so the row takes the mouse even while it is blank.
    regions.register_region(area, ui::mouse::MouseTarget::TodoRow);
    if (!summary) return;
    // The hint takes 14 columns and one stays blank before it. A row 40 wide leaves 25 for the
    // summary in columns 0 to 24, and the hint starts at column 26.
    const std::size_t room = area.width < 15 ? 0 : area.width - 15u;
    buf.set_stringn(area.x, area.y, utils::text::ellipsize(*summary, room), room, theme::muted_style());
    int right = std::min<int>(area.x + area.width, 65535);
    auto hint_x = static_cast<std::uint16_t>(std::max(right - 14, 0));
    tui::Line hint({tui::Span("Cmd/Alt+\\", Style{}.with_fg(theme::primary())), tui::Span(" plan", theme::muted_style())});
    buf.set_line(hint_x, area.y, hint, 14);
}

}  // namespace qarv::ui::todo
