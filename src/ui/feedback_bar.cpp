/*
 * Turns the feedback state into one styled line, then measures or draws it. width() and draw()
 * both start from message_line(), so the columns a caller reserves match the text that is painted.
 * A hidden state gives no line, hence width 0 and nothing drawn.
 */
#include "ui/feedback_bar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::feedback_bar {

tui::Line prompt() {
    const tui::Style digit = tui::Style{}.with_fg(theme::primary()).remove(tui::Modifier::DIM);
    return tui::Line(std::vector<tui::Span>{{"How's your session with Qarv?  "},
                                            {"1", digit},
                                            {": good  "},
                                            {"2", digit},
                                            {": fine  "},
                                            {"3", digit},
                                            {": bad  "},
                                            {"0", digit},
                                            {": snooze"}});
}

// Picks the largest unit that divides the length exactly and never rounds: 86400 gives "a day",
// 90000 gives "25 hours", 5400 gives "90 minutes" and 90 stays "90 seconds". A count of one is
// written with "a", any other count with a plural.
std::string snooze_message(std::optional<std::uint64_t> seconds) {
    if (!seconds) return "Snoozed. See you later!";
    const std::uint64_t s = *seconds;
    const char* unit = "second";
    std::uint64_t count = s;
    if (s >= 86400 && s % 86400 == 0) {
        unit = "day";
        count = s / 86400;
    } else if (s < 3600 || s % 3600 != 0) {
        if (s > 59 && s % 60 == 0) {
            unit = "minute";
            count = s / 60;
        }
    } else {
        unit = "hour";
        count = s / 3600;
    }
    const std::string amount = count == 1 ? fmt::format("a {}", unit) : fmt::format("{} {}s", count, unit);
    return fmt::format("Snoozed for {}. See you later!", amount);
}

std::optional<tui::Line> message_line(const feedback::Feedback& state) {
    switch (state.message) {
        case feedback::Message::Hidden:
            return std::nullopt;
        case feedback::Message::Question:
            return prompt();
        case feedback::Message::Thanks:
            return tui::Line("Thank you for your feedback!");
        case feedback::Message::Snoozed:
            return tui::Line(snooze_message(state.snooze_duration_seconds));
    }
    // Reached only if `message` holds a value outside the enumerators; it is then treated as
    // hidden.
    return std::nullopt;
}

std::uint16_t width(const feedback::Feedback& state) {
    const auto line = message_line(state);
    if (!line) return 0;
    std::size_t total = 0;
    // Sums columns rather than bytes, counting a negative span width as 0. The question comes to
    // 66 columns.
    for (const auto& span : line->spans) total += static_cast<std::size_t>(std::max(0, span.width()));
    return static_cast<std::uint16_t>(std::min<std::size_t>(total, 0xFFFF));
}

void draw(const feedback::Feedback& state, tui::Buffer& buf, tui::Rect area) {
    auto line = message_line(state);
    // With a height of 0 the bottom-row calculation below would land on the row above the area.
    if (!line || area.height == 0) return;
    const tui::Rect row(area.x, static_cast<std::uint16_t>(area.y + area.height - 1), area.width, 1);
    tui::Paragraph(tui::Text(std::move(*line)))
        .style(tui::Style{}.with_fg(theme::foreground()).remove(tui::Modifier::DIM))
        .alignment(tui::Alignment::Right)
        .render(row, buf);
}

}  // namespace qarv::ui::feedback_bar
