/*
 * Draws what a tool group adds around its members: the header row, and the tree prefix laid over
 * member lines that are already in the buffer. The prefix pass has to come after those lines are
 * pushed, because it picks the closing corner by position.
 */
#include "ui/transcript/entry/bordered.hpp"

#include "ui/pulse.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/entry.hpp"

namespace qarv::ui::transcript::entry::bordered {

using ::qarv::transcript::grouping::ToolOutcome;

void push_group_header(markdown::links::LinkedLines& lines, const ::qarv::transcript::grouping::Group& group,
                       bool group_expanded, bool running, std::uint64_t tick) {
    std::string_view glyph;
    tui::Style style;
    if (running) {
        glyph = pulse::glyph(tick);
        style = theme::text(theme::foreground());
    } else {
        glyph = expand_marker(group_expanded);
        if (group.outcome == ToolOutcome::Succeeded) {
            style = theme::text(theme::success());
        } else if (group.outcome == ToolOutcome::Failed) {
            style = theme::text(theme::error());
        } else {
            style = theme::muted_style();
        }
    }
    std::string first(glyph);
    first += ' ';
    lines.push(tui::Line(std::vector<tui::Span>{tui::Span(std::move(first), style),
                                                tui::Span(group.label(running), theme::dim(theme::effect_message()))}));
}

void prefix_group_body(markdown::links::LinkedLines& lines, bool last_member) {
    // An empty buffer must not reach len() - 1, which would wrap round. With 3 lines `last` is 2,
    // and that line gets the corner only in the group's last member.
    const std::size_t last = lines.len() == 0 ? 0 : lines.len() - 1;
    const tui::Style muted = theme::muted_style();
    lines.prefix([&](std::size_t i) { return tui::Span(prefix(last_member && i == last), muted); });
}

}  // namespace qarv::ui::transcript::entry::bordered
