// The feedback bar's line at the right end of the loading row: the question
// with its four digits, the thanks text, or the snooze text.
//
//   std::uint16_t w = ui::feedback_bar::width(app.feedback);   // columns to keep free
//   ui::feedback_bar::draw(app.feedback, buf, area);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "observability/feedback.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"

namespace qarv::ui::feedback_bar {

// Nine spans: the question, then each digit (in the primary colour) with its label.
tui::Line prompt();
// "Snoozed for {amount}. See you later!", or without a length "Snoozed. See you later!".
std::string snooze_message(std::optional<std::uint64_t> seconds);
// What the bar shows; nothing while hidden.
std::optional<tui::Line> message_line(const feedback::Feedback& state);
// Display columns of the line, at most 65535; 0 while hidden.
std::uint16_t width(const feedback::Feedback& state);
// Right-aligned on the area's bottom row.
void draw(const feedback::Feedback& state, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::feedback_bar
