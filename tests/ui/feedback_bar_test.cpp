/*
 * Checks that the feedback bar paints its question flush right on the last row of its area, that
 * snooze durations are worded as expected, and that the width reported for a state agrees with the
 * 66 columns the painted question takes. Each test sets up its feedback state by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/feedback_bar.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui {
namespace {

// The question sits at the right end of the bottom row of its area.
TEST(FeedbackBarDraw, TheQuestionIsRightAligned) {
    feedback::Feedback state;
    state.message = feedback::Message::Question;
    tui::Buffer buf(tui::Rect(0, 0, 100, 2));
    feedback_bar::draw(state, buf, buf.area());
    const std::string question = "How's your session with Qarv?  1: good  2: fine  3: bad  0: snooze";
    EXPECT_EQ(test::row_text(buf, 0), "");
    EXPECT_EQ(test::row_text(buf, 1), std::string(100 - 66, ' ') + question);
    // The question starts at column 34 and 31 characters stand before the 1, so its cell is at
    // column 65.
    EXPECT_EQ(buf.cell(100 - 66 + 31, 1)->fg, theme::primary());  // the digit 1
}

TEST(FeedbackBarText, SnoozeTextsAndTheQuestionsWidth) {
    // A duration reads in the largest unit that divides it evenly: 5400 seconds is no whole number
    // of hours, so it becomes 90 minutes. A single unit reads as "a", and zero stays in seconds.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> cases{
        {86400, "a day"},      {172800, "2 days"},  {7200, "2 hours"}, {5400, "90 minutes"},
        {90, "90 seconds"},    {60, "a minute"},    {1, "a second"},   {0, "0 seconds"},
    };
    for (const auto& [seconds, amount] : cases)
        EXPECT_EQ(feedback_bar::snooze_message(seconds), "Snoozed for " + amount + ". See you later!") << *seconds;
    EXPECT_EQ(feedback_bar::snooze_message(std::nullopt), "Snoozed. See you later!");

    feedback::Feedback state;
    EXPECT_EQ(feedback_bar::width(state), 0u);
    state.message = feedback::Message::Question;
    EXPECT_EQ(feedback_bar::width(state), 66u);
    EXPECT_EQ(feedback_bar::prompt().spans.size(), 9u);
    state.message = feedback::Message::Snoozed;
    state.snooze_duration_seconds = 5400;
    EXPECT_EQ(feedback_bar::message_line(state)->spans.at(0).content, "Snoozed for 90 minutes. See you later!");
}

}  // namespace
}  // namespace qarv::ui
