/*
 * Draws the editor for one setting over the settings screen, as a choice list if the field has
 * choices and as a text box if not. draw works out the choices and labels first, since the layout
 * is made from them, and then fills the panel's parts from that one layout. Both views keep their
 * position in edit.view_scroll and write back the offset they settled on, so drawing changes the
 * edit state. The list also records where each visible choice lies, and the text box records its
 * inner width. The list's scrollbar is handed back to draw, which paints it after everything else.
 */
#include "ui/config_edit.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "tui/widgets.hpp"
#include "composer/composer_layout.hpp"
#include "ui/config_edit/layout.hpp"
#include "ui/config_edit/persistence.hpp"
#include "ui/scrollbar.hpp"
#include "composer/tab_cells.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::config_edit {

namespace {

using composer_layout::ComposerLayout;
using layout::Layout;
using qarv::config_edit::ConfigEdit;
using qarv::config_edit::EditScroll;
using tui::Modifier;
using tui::Span;
using tui::Style;

constexpr std::uint16_t kNarrowFooter = 59;

Style on_surface(tui::Color fg) { return Style{}.with_fg(fg).with_bg(theme::surface()); }
Style block_cursor() { return Style{}.with_fg(theme::block_cursor_fg()).with_bg(theme::block_cursor_bg()); }

std::uint16_t sat_sub(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(a > b ? a - b : 0); }

tui::Paragraph wrapped(std::string_view text, Style style) {
    return std::move(tui::Paragraph(tui::Text::raw(text)).style(style).wrap(tui::Wrap{false}));
}

// Builds the description and, for multi-line fields, a format hint on a line of its own; the
// newline is added only after a non-empty description, so the hint never starts with a blank line.
// The height is limited to the main column in case the header needs more rows than there are.
void draw_header(const ConfigEdit& edit, const Layout& l, tui::Buffer& buf) {
    std::string text = edit.field.description;
    if (qarv::config_edit::is_multiline(edit.field)) {
        if (!text.empty()) text += '\n';
        text += edit.field.kind == "complex" ? "Edit as JSON." : "One item per line.";
    }
    const tui::Rect head(l.main.x, l.main.y, l.main.width, std::min(l.head_rows, l.main.height));
    wrapped(text, theme::muted_style()).render(head, buf);
}

// The choice list; returns the scrollbar to draw last, when the list overflows.
struct ListBar {
    tui::Rect track;
    std::size_t total = 0;
    std::size_t visible = 0;
    std::size_t offset = 0;
};

// Works in wrapped rows, not in choices: it measures each label, settles the offset, then paints
// the part of each label that falls inside the view. An offset set by hand is kept within range;
// otherwise the view follows the selected choice.
std::optional<ListBar> draw_choices(ConfigEdit& edit, const std::vector<std::string>& labels, std::size_t selected,
                                    const Layout& l, tui::Buffer& buf) {
    const tui::Rect value = l.editor();
    const tui::Rect list(static_cast<std::uint16_t>(value.x + 1), value.y, sat_sub(value.width, 2), value.height);
    const std::size_t visible = list.height;
    std::uint16_t text_width = list.width;
    std::vector<std::size_t> heights;
    // Captures text_width by reference, so a second call after the width has changed replaces the
    // heights with ones for the new width.
    auto measure = [&] {
        heights.clear();
        std::size_t total = 0;
        for (const auto& label : labels) {
            heights.push_back(layout::height(label, text_width));
            total += heights.back();
        }
        return total;
    };
    std::size_t total = measure();
    if (total > visible) {
        // Gives up 2 cells to the scrollbar. Narrower labels may wrap onto more rows, so the
        // heights have to be measured again before the offset and the painting use them.
        text_width = sat_sub(list.width, 2);
        total = measure();
    }
    std::size_t offset = edit.view_scroll.offset;
    if (!edit.view_scroll.is_manual()) {
        std::size_t above = 0;
        for (std::size_t i = 0; i < selected && i < heights.size(); ++i) above += heights[i];
        const std::size_t own = selected < heights.size() ? heights[selected] : 1;
        // Shows the end of the selected choice but never scrolls past its first row. With 6 rows
        // above, 3 of its own and 5 visible, min(6, 9 - 5) gives 4, so rows 4 to 8 show it whole.
        // With 8 rows of its own, min(6, 14 - 5) gives 6 and the view starts at its top.
        offset = std::min(above, above + own > visible ? above + own - visible : 0);
    }
    offset = std::min(offset, total > visible ? total - visible : 0);
    edit.view_scroll.offset = offset;

    std::size_t start = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::size_t end = start + heights[i];
        // Clips the choice's rows to the view. With offset 4 and 5 visible rows, a choice on rows
        // 3 to 5 gives from 4 and to 6: two rows are painted at the top of the list, scrolled by 1
        // to leave out the first.
        const std::size_t from = std::max(start, offset);
        const std::size_t to = std::min(end, offset + visible);
        if (from < to) {
            const auto y = static_cast<std::uint16_t>(list.y + (from - offset));
            const auto rows = static_cast<std::uint16_t>(to - from);
            const tui::Rect text_rect(list.x, y, text_width, rows);
            const bool is_selected = i == selected;
            Style style = on_surface(theme::foreground());
            if (is_selected) {
                style = block_cursor().add(Modifier::BOLD);
                // Styles the full list width, so the highlight bar also covers the cells that the
                // narrowed text leaves free.
                buf.set_style(tui::Rect(list.x, y, list.width, rows), style);
            }
            wrapped(labels[i], style).scroll(static_cast<std::uint16_t>(from - start)).render(text_rect, buf);
            // Stores the index into the full choice list along with the visible rectangle; choices
            // outside the view get no entry.
            edit.choice_hits.push_back({text_rect, i});
            if (to >= offset + visible) break;
        }
        start = end;
    }
    if (total <= visible) return std::nullopt;
    const tui::Rect track(static_cast<std::uint16_t>(l.main.x + sat_sub(l.main.width, 2)), value.y, 1, value.height);
    return ListBar{track, total, visible, offset};
}

// One row of the text box with the caret cell when it is on the row.
void draw_text_row(const composer_layout::Row& row, std::optional<std::size_t> caret, tui::Buffer& buf,
                   std::uint16_t x, std::uint16_t y, std::uint16_t width) {
    std::vector<Span> spans;
    const Style text = Style{}.with_fg(theme::foreground());
    tab_cells::for_each(row.text, row.column, [&](const tab_cells::Cell& cell) {
        // The caret is a byte offset in the row, so it belongs to the cell whose source bytes
        // contain it. The cell becomes one span, so its whole shown form takes the cursor style
        // even if it is longer than its source.
        const bool at_caret = caret && *caret >= cell.offset && *caret < cell.offset + cell.text.size();
        spans.emplace_back(std::string(cell.shown()), at_caret ? block_cursor() : text);
    });
    // At the end of the text there is no cell to style, so a blank one carries the cursor. This is
    // also what makes the caret visible in an empty field.
    if (caret && *caret >= row.text.size()) spans.emplace_back(" ", block_cursor());
    buf.set_line(x, y, tui::Line(std::move(spans)), width);
}

void draw_input(ConfigEdit& edit, const Layout& l, tui::Buffer& buf) {
    const tui::Rect value = l.editor();
    const bool multiline = qarv::config_edit::is_multiline(edit.field);
    // A single-line field needs 3 rows: its text and the two borders.
    const auto box_height = multiline ? value.height : std::min<std::uint16_t>(value.height, 3);
    const tui::Rect box(value.x, value.y, value.width, box_height);
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(Style{}.with_fg(theme::primary()))
        .render(box, buf);
    if (box.width < 2 || box.height < 2) return;
    const tui::Rect area = box.inset(1, 1, 1, 1);
    edit.input_width = area.width;
    // Also guards the clamp below: with no rows, lowest would be caret_row + 1, above the upper
    // bound, which std::clamp does not allow.
    if (area.is_empty()) return;
    const auto wrapped_text = ComposerLayout::hard_wrapped(edit.text, edit.cursor, area.width);
    const std::size_t caret_row = wrapped_text.caret_row();
    const std::size_t v = area.height;
    const std::size_t lowest = caret_row + 1 > v ? caret_row + 1 - v : 0;
    // The caret row stays visible for any top between lowest and caret_row. With 4 rows and the
    // caret on row 9, lowest is 6, so a stored offset of 2 becomes 6 and one of 12 becomes 9.
    std::size_t top = edit.view_scroll.is_manual() ? std::clamp(edit.view_scroll.offset, lowest, caret_row) : lowest;
    const std::size_t rows = wrapped_text.row_count();
    top = std::min(top, rows > std::max<std::size_t>(v, 1) ? rows - std::max<std::size_t>(v, 1) : 0);
    // Saved as a manual offset, so the next frame starts from this top and the text moves only
    // when the caret would leave the view, not on each caret step.
    edit.view_scroll = EditScroll::manual(top);
    for (std::size_t i = 0; i < v && top + i < rows; ++i) {
        const auto row = wrapped_text.row_at(top + i);
        draw_text_row(row, wrapped_text.caret_in(row), buf, area.x, static_cast<std::uint16_t>(area.y + i),
                      area.width);
    }
}

void draw_help(const ConfigEdit& edit, bool has_choices, tui::Rect footer, tui::Buffer& buf) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    if (has_choices) {
        pairs = {{"\u2191\u2193/jk", "Navigate"}, {"Enter", "Select"}, {"Esc", "Cancel"}, {"Tab", "Change Layer"}};
    } else if (qarv::config_edit::is_multiline(edit.field)) {
        pairs = {{"Ctrl+S", "Save"}, {"Esc", "Cancel"}, {"Tab", "Change Layer"}};
    } else {
        pairs = {{"Enter", "Save"}, {"Esc", "Cancel"}, {"Tab", "Change Layer"}};
    }
    // With choices the full line takes 58 cells; without the navigation pair and with the shorter
    // "Layer" it takes 35.
    if (footer.width <= kNarrowFooter) {
        std::erase_if(pairs, [](const auto& p) { return p.first == "\u2191\u2193/jk"; });
        // Relies on the Tab pair being last in each of the three lists above.
        pairs.back().second = "Layer";
    }
    const Style label = theme::muted_style();
    const Style key = has_choices ? Style{}.with_fg(theme::primary()).add(Modifier::BOLD) : label;
    tui::Line line;
    for (const auto& [k, text] : pairs) {
        if (!line.spans.empty()) line.push(Span("  ", label));
        line.push(Span(k, key));
        line.push(Span(" " + std::string(text), label));
    }
    buf.set_line(footer.x, footer.y, line, footer.width);
}

}  // namespace

void draw(qarv::config::ConfigScreen& screen, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    if (!screen.edit) return;
    ConfigEdit& edit = *screen.edit;
    // Cleared before the size check, so an editor that is not drawn leaves no choice rectangles
    // from the previous frame.
    edit.choice_hits.clear();
    const auto list = qarv::config_edit::choices(edit.field);
    const auto at = std::find(list.begin(), list.end(), edit.text);
    // Text that matches no choice selects the first one. The comparison uses the raw choices, not
    // the labels, which may be worded differently.
    const std::size_t selected = at == list.end() ? 0 : static_cast<std::size_t>(at - list.begin());
    std::vector<std::string> labels;
    labels.reserve(list.size());
    for (const auto& c : list) labels.push_back(qarv::config_edit::choice_label(edit.field, c));

    const auto l = Layout::make(edit, labels, area);
    if (!l) {
        layout::draw_too_small(regions, buf, area, "Enlarge terminal to edit this setting. Esc Cancel");
        return;
    }
    const Style frame = on_surface(theme::primary());
    tui::Clear{}.render(l->panel, buf);
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Rounded)
        .border_style(frame)
        .style(Style{}.with_bg(theme::surface()))
        .title(tui::Line({Span("\u2500 "), Span(edit.field.name, Style{}.add(Modifier::BOLD)), Span(" ")}))
        .render(l->panel, buf);
    draw_header(edit, *l, buf);
    std::optional<ListBar> bar;
    if (!list.empty()) {
        bar = draw_choices(edit, labels, selected, *l, buf);
    } else {
        draw_input(edit, *l, buf);
    }
    persistence::inspector(buf, l->inspector, edit.field);
    const tui::Rect& targets = l->targets;
    // The rule lies 2 rows above the targets and the error 3 above; the checks on y keep these
    // subtractions from going below row 0 and wrapping in the 16-bit cast.
    if (targets.y >= 2) {
        std::string rule;
        for (std::uint16_t i = 0; i < targets.width; ++i) rule += "\u2500";
        buf.set_stringn(targets.x, static_cast<std::uint16_t>(targets.y - 2), rule, targets.width,
                        Style{}.with_fg(theme::muted()));
    }
    persistence::targets(buf, targets, screen.targets, edit.target);
    draw_help(edit, !list.empty(), l->footer, buf);
    if (edit.error && targets.y >= 3)
        buf.set_stringn(targets.x, static_cast<std::uint16_t>(targets.y - 3), *edit.error, targets.width,
                        Style{}.with_fg(theme::error()));

    // Regions are registered from the widest to the most specific: the panel, then the choice
    // list, then the scrollbar. A text field gets no editor region.
    regions.register_region(l->panel, ui::mouse::MouseTarget::Background);
    const tui::Rect value = l->editor();
    if (!list.empty() && l->main.width > 0 && value.height > 0)
        regions.register_region(value, ui::mouse::MouseTarget::SettingEditor);
    // Has a value only when the choices overflow. It is drawn after the list and the highlight bar
    // so that neither paints over the track.
    if (bar)
        scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::SettingEditor, bar->track, bar->total, bar->visible,
                              bar->offset);
}

}  // namespace qarv::ui::config_edit
