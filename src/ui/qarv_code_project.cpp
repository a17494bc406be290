/*
 * Lays out the project picker's panel and paints either the list with its search field or the
 * create form. `draw` paints the surroundings first, registers the whole panel, checks its size,
 * and then hands over to `draw_create` or `draw_picker`. Both of these subtract from the panel's
 * width and height without checks and rely on that size test. They store the rectangles of their
 * fields and list in the state, because the registered regions all carry the same mouse target and
 * cannot tell these parts apart.
 */
#include "ui/qarv_code_project.hpp"

#include <algorithm>

#include "qarv_code_project/items.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/frame_layout.hpp"
#include "ui/qarv_code_project/paint.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::qarv_code_project {

namespace picker_draw_detail {

using ui::mouse::MouseTarget;

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

tui::Rect rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return tui::Rect(u16(x), u16(y), u16(w), u16(h));
}

void register_if_any(ui::mouse::Regions& regions, tui::Rect area) {
    if (!area.is_empty()) regions.register_region(area, MouseTarget::ProjectPicker);
}

void draw_create(State& s, bool blink_on, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect p) {
    const auto x = u16(p.x + 2u);
    const std::size_t w = p.width - 4u;
    const tui::Style muted = theme::muted_style();
    paint::text(buf, x, u16(p.y + 4u), "Project name:", muted, w);
    paint::text(buf, x, u16(p.y + 6u), "Default branch:", muted, w);
    // The field starts one blank column after the longer label: "Default branch:" fills columns 2
    // to 16 and the field begins at 18. A panel 60 wide gives it 40 columns, up to 57, with one
    // more blank before the border. Below 20 the width is 0, since the unsigned subtraction would
    // wrap.
    s.field_area = rect(p.x + 18u, p.y + 4u, p.width >= 20 ? p.width - 20u : 0, 1);
    s.branch_area = rect(p.x + 18u, p.y + 6u, p.width >= 20 ? p.width - 20u : 0, 1);
    // The list is not on screen with the form, so its rectangle from an earlier frame must not
    // stay behind.
    s.list_area = tui::Rect{};
    auto& form = *s.create;
    paint::field(buf, s.field_area, form.name, !form.branch_focused, blink_on);
    paint::field(buf, s.branch_area, form.branch, form.branch_focused, blink_on);
    paint::help(buf, x, u16(p.y + 8u), w, {{"Enter", " Create  "}, {"Esc", " Back"}});
    register_if_any(regions, s.field_area);
    register_if_any(regions, s.branch_area);
}

void draw_picker(State& s, bool blink_on, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect p) {
    const auto x = u16(p.x + 2u);
    const std::size_t w = p.width - 4u;
    paint::text(buf, x, u16(p.y + 3u), "Only projects linked to this repository are shown.",
                paint::dim(theme::muted_style().with_bg(theme::background())), w);
    paint::text(buf, x, u16(p.y + 5u), "Search projects:", theme::muted_style(), w);
    s.field_area = rect(p.x + 19u, p.y + 5u, p.width >= 21 ? p.width - 21u : 0, 1);
    s.branch_area = tui::Rect{};
    paint::field(buf, s.field_area, s.search, s.search_focused, blink_on);

    // Ten rows go to the borders, title, texts, blank rows and help; a panel of height 22 shows 12
    // items. The caller has made sure that the height is at least 10.
    const std::size_t visible = p.height - 10u;
    const std::size_t n = s.items.size();
    if (!s.manual_scroll) {
        // Follows the selection unless the user scrolled by hand. With 12 visible rows and offset
        // 0, selecting item 15 gives 15 + 1 - 12 = 4, so items 4 to 15 show.
        if (s.scroll > s.selection) s.scroll = s.selection;
        if (s.selection >= s.scroll + visible) s.scroll = s.selection + 1 - visible;
    }
    // Applies to manual scrolling too: a search that cuts the list from 30 items to 14 lowers the
    // largest offset from 18 to 2.
    s.scroll = std::min(s.scroll, n > visible ? n - visible : 0);
    s.list_area = rect(x, p.y + 7u, w, visible);
    // Labels need the view. Until there is one, the panel shows its heading and search field,
    // without items, help or regions for its parts.
    if (!s.view) return;

    std::size_t label_width = 28;
    if (n > 0) {
        std::size_t widest = 0;
        for (const auto& it : s.items) {
            const auto shown = paint::printable(it.label(*s.view));
            // Measured as it will be drawn, in display columns and without control characters. All
            // items count, not just those in view, so the columns do not jump while scrolling.
            widest = std::max(widest, static_cast<std::size_t>(tui::display_width(shown)));
        }
        label_width = std::clamp<std::size_t>(widest, 28, 48);
    }
    const bool overflow = visible < n;
    // Items start at column 3. With a scrollbar they end one column earlier, which leaves column
    // `width - 4` to the bar.
    const std::size_t row_width = p.width - (overflow ? 7u : 6u);
    for (std::size_t k = 0; k < visible && s.scroll + k < n; ++k)
        paint::item(buf, rect(p.x + 3u, p.y + 7u + k, row_width, 1), s, s.scroll + k, label_width);
    paint::help(buf, x, u16(p.y + p.height - 2u), w,
                {{"↑↓/jk", " Navigate  "}, {"Enter", " Select  "}, {"/", " Search  "}, {"Esc", " Cancel"}});
    register_if_any(regions, s.field_area);
    // Comes last because `Regions::store_scrollbar` puts a bar's state into the last region of its
    // target, and the list's area is the one that covers the bar's column.
    register_if_any(regions, s.list_area);
    if (overflow)
        ui::scrollbar::draw_large(regions, buf, MouseTarget::ProjectPicker, rect(p.x + p.width - 4u, p.y + 7u, 1, visible),
                                  n, visible, s.scroll);
}

}  // namespace picker_draw_detail

std::uint16_t panel_height(const State& state, std::uint16_t area_height) {
    if (state.create) return 10;
    // An area of 40 rows with 30 items gives 10 + 20 = 30 rows; with 5 items it gives 15.
    return picker_draw_detail::u16(10u + std::min<std::size_t>(area_height / 2u, state.items.size()));
}

void draw(State& s, bool blink_on, const Surroundings& around, ui::mouse::Regions& regions,
          ui::selection::region::Region& document, tui::Buffer& buf, tui::Rect area) {
    using namespace picker_draw_detail;
    tui::Style background;
    background.bg = theme::background();
    background.sub_modifier = tui::Modifier::ALL;
    buf.set_style(area, background);

    const auto chunks = ui::frame_layout::bottom_app_chunks(area, 2, panel_height(s, area.height), false);
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
    const tui::Rect p = chunks.panel;
    // Registered even when the panel is too small to be drawn, and before its fields and list,
    // which then lie on top.
    register_if_any(regions, p);
    // Reset before the size test, so a panel that is not drawn offers no text to select.
    document = ui::selection::region::Region{};
    if (p.width < 8 || p.height < 10) return;

    // The region leaves out the border, so a selection covers only the panel's content.
    document.area = rect(p.x + 1u, p.y + 1u, p.width - 2u, p.height - 2u);
    document.origin = p.y + 1;
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
        .render(p, buf);

    const tui::Style title = tui::Style{}
                                 .with_fg(theme::primary())
                                 .with_bg(theme::background())
                                 .add(tui::Modifier::BOLD)
                                 .remove(tui::Modifier::DIM);
    paint::text(buf, u16(p.x + 2u), u16(p.y + 1u), s.create ? "Create Qarv Code Web project" : "Qarv Code project",
                title, p.width - 4u);
    if (s.view)
        paint::repository(buf, u16(p.x + 2u), u16(p.y + 2u), p.width - 4u,
                          qarv::qarv_code_project::items::repo_url_label(s.view->context.repo_url),
                          s.create.has_value());
    if (s.create) {
        draw_create(s, blink_on, regions, buf, p);
    } else {
        draw_picker(s, blink_on, regions, buf, p);
    }
}

}  // namespace qarv::ui::qarv_code_project
