/*
 * Draws the two parts of the editor that deal with configuration layers. inspector() lists a
 * field's layer values in aligned columns, and targets() lays the layers to save to out on two
 * parallel lines, with hint() supplying the lower one. Both measure text in display columns
 * through width_of() and padded(), since byte lengths would break the alignment for text outside
 * ASCII.
 */
#include "ui/config_edit/persistence.hpp"

#include <algorithm>

#include "config/config.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::config_edit::persistence {

namespace {

using tui::Modifier;
using tui::Span;
using tui::Style;

std::size_t width_of(std::string_view text) { return static_cast<std::size_t>(std::max(tui::display_width(text), 0)); }

// The text followed by spaces up to `width` columns.
std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t w = width_of(text);
    if (w < width) out.append(width - w, ' ');
    return out;
}

Style fg() { return Style{}.with_fg(theme::foreground()); }

}  // namespace

// Any layer name without a branch here reads as saved globally, so a new layer with another
// lifetime needs its own case.
std::string_view hint(std::string_view layer) {
    if (layer == "project-toml") return "saved for this project";
    if (layer == "overrides") return "until restart";
    return "saved globally";
}

void inspector(tui::Buffer& buf, tui::Rect area, const config_fields::ConfigField& field) {
    if (area.is_empty()) return;
    tui::Block()
        .borders(tui::Borders::LEFT)
        .border_style(Style{}.with_fg(theme::muted()))
        .render(area, buf);
    const tui::Rect content = area.inset(2, 0, 1, 0);
    if (content.is_empty()) return;
    buf.set_stringn(content.x, content.y, "WHERE IT'S SET", content.width, theme::muted_style().add(Modifier::BOLD));
    std::size_t label_width = 0;
    for (const auto& [layer, value] : field.layer_values)
        label_width = std::max(label_width, width_of(qarv::config::origin_label(layer)));
    // The four columns are the two of the marker and the two spaces after the label. With 30
    // columns and labels up to 12 wide, a value gets 14; a content area too narrow for that gives
    // 0 instead of wrapping around.
    const std::size_t room = content.width > label_width + 4 ? content.width - label_width - 4 : 0;
    for (std::size_t i = 0; i < field.layer_values.size(); ++i) {
        // Row 0 is the title and row 1 stays blank. Values that would fall below the area are
        // dropped.
        const std::size_t row = i + 2;
        if (row >= content.height) break;
        const auto& [layer, value] = field.layer_values[i];
        const bool first = i == 0;
        const Style style = first ? fg() : theme::muted_style();
        tui::Line line({Span(first ? "\u25b8 " : "  ", style),
                        Span(padded(qarv::config::origin_label(layer), label_width) + "  ", style),
                        Span(utils::text::ellipsize(field.labeled(value), room),
                             first ? style.add(Modifier::BOLD) : style)});
        buf.set_line(content.x, static_cast<std::uint16_t>(content.y + row), line, content.width);
    }
}

void targets(tui::Buffer& buf, tui::Rect area, const std::vector<std::string>& names, std::size_t selected) {
    if (area.is_empty()) return;
    const Style muted = theme::muted_style();
    const Style hint_style = muted.add(Modifier::ITALIC);
    tui::Line first({Span("Save to", fg().add(Modifier::BOLD)), Span("   ")});
    // Ten spaces match the width of "Save to" and its three blanks, so the hints start under the
    // first marker.
    tui::Line second(std::string(10, ' '));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string label = qarv::config::origin_label(names[i]);
        const std::string_view h = hint(names[i]);
        // Label and hint are both padded to the wider of the two, which keeps the lines equally
        // long and each hint under its own label. A label of 7 columns over a hint of 13 makes a
        // 13-column cell, plus two for the marker.
        const std::size_t column = std::max(width_of(label), width_of(h));
        if (i > 0) {
            first.push(Span("    "));
            second.push(Span("    "));
        }
        if (i == selected) {
            first.push(Span("\u25cf ", fg().remove(Modifier::BOLD)));
            first.push(Span(padded(label, column), fg().add(Modifier::BOLD)));
        } else {
            first.push(Span("\u25cb ", muted));
            first.push(Span(padded(label, column), muted));
        }
        second.push(Span("  " + padded(h, column), hint_style));
    }
    // Testing the first line is enough because the second has the same width. The short form keeps
    // only the selected layer, and the bounds check keeps an out-of-range selection from reading
    // past `names`.
    if (first.width() > area.width) {
        const std::string_view layer = selected < names.size() ? std::string_view(names[selected]) : std::string_view();
        first = tui::Line("Save to   " + qarv::config::origin_label(layer), fg().add(Modifier::BOLD));
        second = tui::Line(std::string(hint(layer)), hint_style);
    }
    buf.set_line(area.x, area.y, first, area.width);
    if (area.height > 1) buf.set_line(area.x, static_cast<std::uint16_t>(area.y + 1), second, area.width);
}

}  // namespace qarv::ui::config_edit::persistence
