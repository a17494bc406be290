#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(buf.cell(100 - 66 + 31, 1)->fg, theme::primary());  // the digit 1
}

}  // namespace
}  // namespace qarv::ui
