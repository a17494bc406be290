/*
 * Paints the settings panel from the outside in: frame, filter row, list, scrollbar, help row, and
 * then the editor on top. The list is a flat sequence of header, section and field rows rebuilt
 * from the filtered settings on each draw, and the scroll offset counts these rows, not settings.
 * Drawing also writes to the screen state: it records the area and stores the reconciled offset,
 * from which the next frame starts. An area that is too small gets a notice instead, and neither
 * the list nor the editor is drawn.
 */
#include "ui/config.hpp"

#include <algorithm>
#include <string>

#include "config/config_layout.hpp"
#include "tui/widgets.hpp"
#include "ui/config_edit.hpp"
#include "ui/config_edit/layout.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::config {

namespace {

using tui::Modifier;
using tui::Style;
using namespace config_options;

constexpr std::uint16_t kMinWidth = 21;
constexpr std::uint16_t kMinHeight = 9;
constexpr std::size_t kSectionWidth = 74;

// Floors the difference at 0 before narrowing it to 16 bits, so a column that starts past the
// right edge gets width 0 instead of a wrapped, very large one.
std::uint16_t sat_sub(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(a > b ? a - b : 0); }

// The count is in pieces, not bytes; the rule character used here takes three bytes in UTF-8,
// hence the reservation by piece size.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

Style on_background(tui::Color fg) { return Style{}.with_fg(fg).with_bg(theme::background()); }

// Centres the title in a line of 74 characters. A title of 7 characters plus its two spaces leaves
// 65 for the rules, 32 on the left and 33 on the right. A title of 72 or more gets no rules, and
// set_line is given the real width to limit the line.
void draw_section(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const std::string& title) {
    const std::size_t rules = kSectionWidth > char_count(title) + 2 ? kSectionWidth - (char_count(title) + 2) : 0;
    const std::size_t left = rules / 2;
    const Style rule = on_background(theme::muted()).add(Modifier::DIM);
    tui::Line line({tui::Span(repeat("\u2500", left), rule),
                    tui::Span(" " + title + " ", on_background(theme::foreground()).add(Modifier::BOLD)),
                    tui::Span(repeat("\u2500", rules - left), rule)});
    buf.set_line(x, y, line, width);
}

// Three fixed columns: the marker at 0, the name at 2 and the value at 42. Each text is limited
// both by its own maximum and by what is left of the width, so at a width of 42 or less the value
// gets no cells.
void draw_field(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width, const Field& f) {
    buf.set_stringn(x, y, f.selected ? "\u25b8 " : "  ", width, on_background(theme::primary()).add(Modifier::BOLD));
    buf.set_stringn(x + 2, y, f.name, std::min<std::size_t>(sat_sub(width, 2), kNameChars),
                    on_background(theme::foreground()).add(Modifier::BOLD));
    Style value = on_background(theme::muted()).remove(Modifier::DIM);
    if (f.selected) value = value.add(Modifier::BOLD);
    buf.set_stringn(x + 42, y, f.value, std::min<std::size_t>(sat_sub(width, 42), kValueChars), value);
}

// Shows one row per list line, starting at the offset. A row type without a branch below paints
// nothing but still takes up its line, which keeps the rows in step with the offset and the
// scrollbar.
void draw_options(tui::Buffer& buf, tui::Rect list, const std::vector<Opt>& rows, std::size_t offset) {
    for (std::uint16_t i = 0; i < list.height && offset + i < rows.size(); ++i) {
        const std::uint16_t y = list.y + i;
        std::visit(
            [&](const auto& row) {
                using T = std::decay_t<decltype(row)>;
                // The type is chosen at compile time, because the row types have different members
                // and each branch must compile only for its own type. T has to be decayed first,
                // as row is a const reference.
                if constexpr (std::is_same_v<T, Header>) {
                    buf.set_stringn(list.x, y, row.text, list.width, on_background(theme::muted()).add(Modifier::DIM));
                } else if constexpr (std::is_same_v<T, Section>) {
                    draw_section(buf, list.x, y, list.width, row.title);
                } else if constexpr (std::is_same_v<T, Field>) {
                    draw_field(buf, list.x, y, list.width, row);
                }
            },
            rows[offset + i]);
    }
}

void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t width) {
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"type", "Filter"}, {"\u2191\u2193", "Navigate"}, {"Enter", "Edit"}, {"Ctrl+R", "Reset"}, {"Esc", "Close"}};
    const Style key = Style{}.with_fg(theme::primary()).with_bg(theme::surface()).add(Modifier::BOLD);
    const Style label = theme::muted_style().with_bg(theme::surface());
    tui::Line line;
    for (const auto& [k, l] : kPairs) {
        // The separator goes before each pair except the first, which is recognised by the line
        // still being empty.
        if (!line.spans.empty()) line.push(tui::Span("  ", label));
        line.push(tui::Span(k, key));
        line.push(tui::Span(std::string(" ") + l, label));
    }
    buf.set_line(x, y, line, width);
}

}  // namespace

bool fits(tui::Rect area) { return area.width >= kMinWidth && area.height >= kMinHeight; }

// Works in rows, so headings above the selected field count as well. With 10 visible rows, offset
// 0 and the selection at row 14, the offset becomes 14 + 1 - 10 = 5 and the field sits on the last
// line. If no field is selected, row 0 stands in and an unpinned list returns to the top.
std::size_t reconcile_scroll(const std::vector<Opt>& rows, std::size_t scroll, bool pinned, std::size_t visible) {
    std::size_t selected_row = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (const auto* f = std::get_if<Field>(&rows[i]); f && f->selected) {
            selected_row = i;
            break;
        }
    }
    if (!pinned) {
        if (selected_row < scroll) {
            scroll = selected_row;
        } else if (selected_row + 1 > scroll + visible) {
            scroll = selected_row + 1 > visible ? selected_row + 1 - visible : 0;
        }
    }
    // Applies to a pinned list too: when a filter leaves fewer rows, an offset set by hand could
    // otherwise point past the end and show an empty list.
    const std::size_t max = rows.size() > visible ? rows.size() - visible : 0;
    return std::min(scroll, max);
}

void draw(qarv::config::ConfigScreen& screen, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    // Recorded before the size check, so the stored area is current even when only the notice is
    // drawn.
    screen.area = area;
    if (!fits(area)) {
        config_edit::layout::draw_too_small(regions, buf, area, "Enlarge terminal to browse settings. Esc Close");
        return;
    }
    const qarv::config_layout::Geometry g = qarv::config_layout::geometry(area);
    const tui::Rect& panel = g.panel;
    if (area.width > 0) regions.register_region(area, ui::mouse::MouseTarget::Background);

    const Style on_surface = Style{}.with_fg(theme::primary()).with_bg(theme::surface());
    // Wipes what earlier drawing left in these cells; the block and the texts that follow do not
    // write to each of them.
    tui::Clear{}.render(panel, buf);
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Rounded)
        .border_style(on_surface)
        .style(Style{}.with_bg(theme::surface()))
        .title(tui::Line({tui::Span("\u2500", on_surface), tui::Span(" Settings ", on_surface.add(Modifier::BOLD))}))
        .render(panel, buf);

    // The label starts 3 cells in and takes 8, which puts the filter text at 11. For a panel at x
    // 0 and 80 wide, the text gets 80 - (11 + 3) = 66 cells and stops short of the right border.
    const auto filter_x = static_cast<std::uint16_t>(panel.x + 11);
    const std::size_t filter_width = sat_sub(panel.right(), std::uint32_t{filter_x} + 3);
    buf.set_stringn(panel.x + 3, panel.y + 2, "Filter: ", 8, on_surface.add(Modifier::BOLD));
    if (screen.filter.empty()) {
        buf.set_stringn(filter_x, panel.y + 2, "type to filter", filter_width, on_surface.add(Modifier::DIM));
    } else {
        buf.set_stringn(filter_x, panel.y + 2, screen.filter, filter_width, on_surface);
    }

    const tui::Rect& list = g.list;
    if (!list.is_empty()) regions.register_region(list, ui::mouse::MouseTarget::Settings);
    buf.set_style(list, Style{}.with_bg(theme::background()));
    const auto shown = qarv::config::filtered(screen);
    const auto rows = config_options::build_lines(screen, shown);
    // Needs the rows of this very frame: the filter and the sections decide at which row the
    // selected field lies. The result is stored before the options and the scrollbar read it.
    screen.scroll = reconcile_scroll(rows, screen.scroll, screen.scroll_pinned, list.height);
    draw_options(buf, list, rows, screen.scroll);
    if (rows.size() > list.height) {
        // Lies on the list's last column, so it has to be drawn after the options, which may use
        // the full list width.
        const tui::Rect track(static_cast<std::uint16_t>(list.x + list.width - 1), list.y, 1, list.height);
        scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::Settings, track, rows.size(), list.height,
                              screen.scroll);
    }
    draw_help(buf, panel.x + 3, static_cast<std::uint16_t>(panel.y + panel.height - 2), sat_sub(panel.width, 6));
    // Comes last because the editor paints over the panel; it returns at once when no setting is
    // being edited.
    config_edit::draw(screen, regions, buf, area);
}

}  // namespace qarv::ui::config
