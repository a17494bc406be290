// Start-up texts in the transcript: warnings and the "What's new" notes.
#pragma once

#include <cstdint>
#include <string_view>

#include "tui/style.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::transcript::entry::startup {

void push_warning(markdown::links::LinkedLines& lines, std::string_view text, std::uint16_t width);
void push_whats_new(markdown::links::LinkedLines& lines, std::string_view text, std::uint16_t width,
                    bool after_history);
// The text as markdown behind a "┃ " gutter in `colour`.
void push_guttered(markdown::links::LinkedLines& lines, std::string_view text, std::uint16_t width,
                   tui::Color colour);

}  // namespace qarv::ui::transcript::entry::startup
