/*
 * Appends start-up texts to the transcript, warnings as plain wrapped rows and the notes as
 * guttered markdown.
 */
#include "ui/transcript/entry/startup.hpp"

#include "ui/markdown.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::startup {

void push_warning(markdown::links::LinkedLines& lines, std::string_view text, std::uint16_t width) {
    // The subtraction is unsigned, so widths of 2 or less are caught here and give 0 instead of
    // wrapping round to a huge number.
    const std::size_t room = width > 2 ? width - 2u : 0u;
    for (auto& row : utils::text::wrap_hard(text, room)) lines.push(tui::Line(tui::Span(std::move(row), theme::text(theme::warning()))));
}

void push_whats_new(markdown::links::LinkedLines& lines, std::string_view text, std::uint16_t width,
                    bool after_history) {
    // The blank line separates the notes from earlier history; without history they start
    // directly.
    if (after_history) lines.push(tui::Line());
    push_guttered(lines, text, width, tui::Color::rgb(255, 130, 5));
}

void push_guttered(markdown::links::LinkedLines& lines, std::string_view text, std::uint16_t width,
                   tui::Color colour) {
    lines.append(markdown::guttered(text, width, colour));
}

}  // namespace qarv::ui::transcript::entry::startup
