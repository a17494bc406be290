/*
 * Turns the question state into a flat list of styled lines, then sizes, scrolls and paints a
 * bordered panel from it. rows wraps the texts and notes, by index into that list, which option a
 * line belongs to and how wide its prefix is. draw takes the panel's height from the number of
 * lines, settles the scroll offset, and hands that one offset to the click rows, the selection
 * holes and the painting, so that the three agree.
 */
#include "ui/question_app.hpp"

#include <algorithm>

#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/frame_layout.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::question_app {

namespace qa = qarv::question_app;

namespace {

tui::Style background_style() { return tui::Style{}.with_bg(theme::background()); }

// Sizes too large for a 16-bit screen coordinate are pinned, not wrapped: 70000 becomes 65535,
// where a bare cast would give 4464.
std::uint16_t sat16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }
std::uint16_t sat_add(std::uint32_t a, std::uint32_t b) { return sat16(std::size_t{a} + b); }
// Stops at zero, so a 3-column area less 4 columns of frame is 0 wide and not 65535.
std::uint16_t sat_sub(std::uint16_t a, std::uint16_t b) { return a > b ? static_cast<std::uint16_t>(a - b) : 0; }

tui::Line line_of(std::string text, tui::Style style) {
    tui::Line line(tui::Span(std::move(text), style));
    line.style = background_style();
    return line;
}

tui::Line blank() {
    tui::Line line;
    line.style = background_style();
    return line;
}

// Ticks are stored per question, then per row number. A question without an entry has nothing
// ticked, and find leaves the map as it was.
bool ticked(const State& s, std::size_t row) {
    auto it = s.selections.find(s.current_index);
    return it != s.selections.end() && it->second.contains(row);
}

// The current question is skipped, so a form with a single question counts as complete and its
// submit row reads "Submit".
bool others_answered(const State& s) {
    for (std::size_t i = 0; i < s.questions.size(); ++i)
        if (i != s.current_index && !s.answers.contains(i)) return false;
    return true;
}

}  // namespace

// The 4 columns are the ones box_content takes off the panel's width. The two must change
// together, or lines wrapped here would no longer fit the text area.
std::uint16_t content_width(std::uint16_t area_width) { return sat_sub(area_width, 4); }

// A label has one column on each side, a bracket or a space, so moving to another question does
// not shift the strip. An empty header falls back to the number counted from 1.
std::string tabs(const State& s) {
    std::string out;
    for (std::size_t i = 0; i < s.questions.size(); ++i) {
        std::string label = s.questions[i].header.empty() ? "Q" + std::to_string(i + 1) : s.questions[i].header;
        if (s.answers.contains(i)) label += " ✓";
        if (i != 0) out += "  ";
        out += i == s.current_index ? "[" + label + "]" : " " + label + " ";
    }
    return out;
}

// Tabs become spaces before the wrapping, so that the width is measured on the text that is shown.
void push_wrapped(std::vector<tui::Line>& out, std::string_view text, std::size_t width, tui::Style style) {
    for (auto& piece : utils::text::wrap_hard(utils::text::tabs_as_spaces(text), width))
        out.push_back(line_of(std::move(piece), style));
}

tui::Style option_style(bool highlighted) {
    const tui::Style s = tui::Style{}.with_fg(highlighted ? theme::primary() : theme::foreground());
    return (highlighted ? s.add(tui::Modifier::BOLD) : s).remove(tui::Modifier::DIM);
}

tui::Style footer_note_style() {
    if (theme::is_ansi()) return theme::muted_style();
    return tui::Style{}.with_fg(theme::muted()).add(tui::Modifier::ITALIC).remove(tui::Modifier::DIM);
}

// Without a current question the result is empty. draw then asks for a panel of 2 rows, too low
// for draw_box to paint.
Rows rows(const State& s, std::uint16_t width, bool blink_on) {
    Rows out;
    const qa::UserQuestion* q = qa::current_question(s);
    if (q == nullptr) return out;
    auto& lines = out.lines;
    // The index that the next pushed line will get, so it has to be read before the push.
    const auto line_no = [&] { return sat16(lines.size()); };
    if (s.questions.size() > 1) {
        lines.push_back(line_of(tabs(s), tui::Style{}.with_fg(theme::primary()).remove(tui::Modifier::DIM)));
        lines.push_back(blank());
    }
    const tui::Style question_style =
        tui::Style{}.with_fg(theme::primary()).add(tui::Modifier::BOLD).remove(tui::Modifier::DIM);
    push_wrapped(lines, q->question, width, question_style);
    lines.push_back(blank());

    const std::size_t n = q->options.size();
    for (std::size_t i = 0; i < n; ++i) {
        // selected_option, the ticks and option_rows share one numbering: the options come from 0,
        // and the free-text and submit rows use the indices that qa returns for them.
        const bool on = s.selected_option == i;
        const std::string prefix = question_rows::option_prefix(on, i, q->multi_select, ticked(s, i));
        std::string text = prefix + q->options[i].label;
        if (!q->options[i].description.empty()) text += " - " + q->options[i].description;
        // Measured in columns because "›" is three bytes in UTF-8. The gap belongs to the option's
        // first line; the prefix is wrapped as part of the text, so continuation lines have none.
        out.prefix_gaps.emplace_back(line_no(), sat16(static_cast<std::size_t>(tui::display_width(prefix))));
        const std::size_t first = lines.size();
        push_wrapped(lines, text, width, option_style(on));
        for (std::size_t l = first; l < lines.size(); ++l) out.option_rows.emplace_back(sat16(l), i);
    }
    if (const auto other = qa::other_option_idx(*q)) {
        const bool on = s.selected_option == *other;
        const std::string prefix = question_rows::option_prefix(on, *other, q->multi_select, ticked(s, *other));
        out.prefix_gaps.emplace_back(line_no(), sat16(static_cast<std::size_t>(tui::display_width(prefix))));
        // The free-text row is a single line however long the answer gets, so one entry is enough.
        // It is not passed through the wrapping.
        out.option_rows.emplace_back(line_no(), *other);
        lines.push_back(question_rows::other_row(prefix, on, qa::other_text(s, s.current_index), s.cursor,
                                                 on && blink_on));
    }
    if (const auto submit = qa::submit_option_idx(*q)) {
        // The spacer has to go in before line_no() is read, or the blank line would be recorded as
        // the submit row. No prefix gap is noted for this row.
        lines.push_back(blank());
        out.option_rows.emplace_back(line_no(), *submit);
        lines.push_back(question_rows::submit_row(s.selected_option == *submit, others_answered(s)));
    }
    if (s.footer_note) {
        lines.push_back(blank());
        push_wrapped(lines, *s.footer_note, width, footer_note_style());
    }
    lines.push_back(blank());
    lines.push_back(question_rows::help_row(s.questions.size() >= 2, q->multi_select));
    return out;
}

// A panel at (0, 10) of 80 by 12 gives (2, 11) and 76 by 10. The text then ends at column 77, the
// border is at 79, and column 78 between them is where draw_box puts the scrollbar.
tui::Rect box_content(tui::Rect panel) {
    return tui::Rect(sat_add(panel.x, 2), sat_add(panel.y, 1), sat_sub(panel.width, 4), sat_sub(panel.height, 2));
}

// The steps depend on each other: the wrap width gives the line count, the count gives the panel's
// height, and the height gives the visible rows needed to settle the offset. state.viewport and
// state.option_rows are updated on the way.
void draw(State& state, bool blink_on, const Surroundings& around, ui::mouse::Regions& regions,
          ui::selection::region::Region& panel_selection, tui::Buffer& buf, tui::Rect area) {
    buf.set_style(area, background_style());
    const Rows content = rows(state, content_width(area.width), blink_on);
    const std::uint16_t loading_h = around.transcript_empty ? 3 : 2;
    // On a screen of 24 rows the limit is 24 * 7 / 10 = 16. Twenty lines want 22 rows with the
    // borders, get 16, and leave 14 visible. The minimum of 2 is the two borders alone.
    const auto max_panel = static_cast<std::uint16_t>(std::max<int>(area.height * 7 / 10, 2));
    const std::uint16_t count = sat16(content.lines.size());
    const std::uint16_t panel_h = std::min(sat_add(count, 2), max_panel);
    const std::uint16_t visible = sat_sub(panel_h, 2);
    const auto chunks = ui::frame_layout::bottom_app_chunks(area, loading_h, panel_h, around.has_todos);

    // Has to come before the click rows, the holes and the painting below, which all take this
    // offset.
    const std::uint16_t offset = qa::scroll::reconcile_scroll(state.viewport, state.selected_option,
                                                              content.option_rows, visible, count);
    state.option_rows = qa::scroll::visible_option_rows(content.option_rows, offset, visible, chunks.panel.y);

    // The callbacks may be unset, so each is tested before it is called.
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    if (chunks.panel.width > 0 && chunks.panel.height > 0)
        regions.register_region(chunks.panel, ui::mouse::MouseTarget::Question);
    const tui::Rect text_area = box_content(chunks.panel);
    // Starting from a fresh region resets whatever is not assigned below, so nothing stays over
    // from the last frame.
    panel_selection = ui::selection::region::Region{};
    panel_selection.area = text_area;
    panel_selection.content = text_area;
    panel_selection.origin = text_area.y;
    panel_selection.holes = question_layout::prefix_gaps(content.prefix_gaps, offset, visible, text_area);
    question_layout::draw_box(regions, buf, chunks.panel, content.lines, offset, count);
    if (around.todo_row && around.has_todos) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
}

}  // namespace qarv::ui::question_app

namespace qarv::ui::question_rows {

// The marker and the tick box keep their width in both states, so moving the highlight or ticking
// a row does not shift its label. index counts from 0 and the shown number from 1.
std::string option_prefix(bool highlighted, std::size_t index, bool multi_select, bool ticked) {
    std::string out = highlighted ? "› " : "  ";
    out += std::to_string(index + 1) + ". ";
    if (multi_select) out += ticked ? "[x] " : "[ ] ";
    return out;
}

tui::Style caret_style() {
    if (theme::is_ansi()) return tui::Style{}.with_fg(tui::colors::Black).with_bg(tui::colors::Gray);
    return tui::Style{}.with_fg(theme::background()).with_bg(theme::input_cursor_bg());
}

// cursor is a byte offset into the text, compared with the first byte of each grapheme, so the
// caret shows inside the text just when it stands on such a boundary. In "né" these are 0 and 1,
// and 3 is the end. While the placeholder is shown, a cursor of 0 marks its first letter.
tui::Line other_row(const std::string& prefix, bool highlighted, const std::string& text, std::size_t cursor,
                    bool caret) {
    tui::Style prefix_style = tui::Style{}.with_fg(theme::foreground()).remove(tui::Modifier::DIM);
    if (highlighted) prefix_style = prefix_style.add(tui::Modifier::BOLD);
    tui::Line line(tui::Span(prefix, prefix_style));
    line.style = tui::Style{}.with_bg(theme::background());
    const bool placeholder = text.empty();
    const std::string_view body = placeholder ? std::string_view("Type your answer...") : std::string_view(text);
    const tui::Style body_style =
        placeholder ? theme::muted_style() : tui::Style{}.with_fg(theme::foreground()).remove(tui::Modifier::DIM);
    const tui::Style cursor_style = caret_style();
    std::size_t at = 0;
    // A grapheme takes at least one byte, so the byte count is enough room for the spans, plus one
    // for a caret at the end.
    line.spans.reserve(line.spans.size() + body.size() + 1);
    tui::for_each_grapheme(body, [&](std::string_view g) {
        line.spans.emplace_back(std::string(g), caret && at == cursor ? cursor_style : body_style);
        at += g.size();
    });
    // Past the last character there is nothing to restyle, so a blank is added to carry the caret.
    if (caret && cursor >= body.size()) line.spans.emplace_back(" ", cursor_style);
    return line;
}

// The marker and three spaces fill five columns, the width of "› 1. ", so the label starts under
// the tick boxes of options with one-digit numbers.
tui::Line submit_row(bool highlighted, bool others_answered) {
    tui::Style style = tui::Style{}.with_fg(theme::foreground()).remove(tui::Modifier::DIM);
    if (highlighted) style = style.add(tui::Modifier::BOLD);
    std::string text = std::string(highlighted ? "› " : "  ") + "   " + (others_answered ? "Submit" : "Next") + " →";
    tui::Line line(tui::Span(std::move(text), style));
    line.style = tui::Style{}.with_bg(theme::background());
    return line;
}

tui::Line help_row(bool several_questions, bool multi_select) {
    const tui::Style key = tui::Style{}.with_fg(theme::primary()).add(tui::Modifier::BOLD).remove(tui::Modifier::DIM);
    const tui::Style text = theme::muted_style();
    tui::Line line;
    line.style = tui::Style{}.with_bg(theme::background());
    if (several_questions) {
        line.spans.emplace_back("←→", key);
        line.spans.emplace_back(" questions  ", text);
    }
    line.spans.emplace_back("↑↓/jk", key);
    line.spans.emplace_back(" navigate  ", text);
    line.spans.emplace_back("Enter", key);
    // In a multi-select question Enter on an option ticks it, hence the other word.
    line.spans.emplace_back(multi_select ? " toggle  " : " select  ", text);
    line.spans.emplace_back("Esc", key);
    line.spans.emplace_back(" cancel", text);
    return line;
}

}  // namespace qarv::ui::question_rows

namespace qarv::ui::question_layout {

std::vector<ui::selection::region::Hole> prefix_gaps(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& gaps,
                                                 std::uint16_t offset, std::uint16_t visible, tui::Rect text_area) {
    std::vector<ui::selection::region::Hole> out;
    const auto end = static_cast<std::uint32_t>(offset) + visible;
    for (const auto& [line, width] : gaps) {
        if (line < offset || line >= end) continue;
        const auto row = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{text_area.y} + line - offset, 65535));
        const std::uint32_t last = std::uint32_t{text_area.x} + width;
        out.push_back(ui::selection::region::Hole{row, text_area.x,
                                              static_cast<std::uint16_t>(std::min<std::uint32_t>(last > 0 ? last - 1 : 0, 65535))});
    }
    return out;
}

void draw_box(ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel, const std::vector<tui::Line>& lines,
              std::uint16_t offset, std::uint16_t content_lines) {
    // Below 3 rows there is no line between the borders, and panel.height - 2 further down relies
    // on this check.
    if (panel.height < 3 || panel.width == 0) return;
    const tui::Style bg = tui::Style{}.with_bg(theme::background());
    // What was drawn here before is wiped first, and the background is set after it because the
    // wipe resets styles as well.
    tui::Clear{}.render(panel, buf);
    buf.set_style(panel, bg);
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
        .style(bg)
        .render(panel, buf);
    const tui::Rect text_area = question_app::box_content(panel);
    const auto inner = static_cast<std::uint16_t>(panel.height - 2);
    for (std::uint16_t k = 0; k < inner; ++k) {
        const std::size_t index = std::size_t{offset} + k;
        if (index >= lines.size()) break;
        if (text_area.width > 0)
            buf.set_line(text_area.x, static_cast<std::uint16_t>(panel.y + 1 + k), lines[index], text_area.width);
    }
    // The bar is drawn when lines are hidden, in the column between the text and the right border,
    // so it covers neither.
    if (inner < content_lines) {
        const tui::Rect bar(static_cast<std::uint16_t>(panel.x + (panel.width >= 2 ? panel.width - 2 : 0)), static_cast<std::uint16_t>(panel.y + 1), 1, inner);
        ui::scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::Question, bar, content_lines, inner, offset);
    }
}

}  // namespace qarv::ui::question_layout
