/*
 * Draws the whole application onto an 80 by 24 test backend and looks for text on the resulting
 * screen. Each test switches views or changes a child's record, draws again, and reads the frame
 * through subagents_screen.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/subagent_fixture.hpp"
#include "support/tui_buffer.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"

namespace qarv::subagents {
namespace {

using test::child_record;
using test::message_entry;

// Joins the rows of the last drawn frame with newlines; call it after draw.
std::string subagents_screen(tui::Terminal& term) {
    std::string out;
    for (auto& row : qarv::test::rows_text(term.previous_buffer())) out += row + "\n";
    return out;
}

// Drawn frames of the whole application: a long main conversation and a
// short child, switched back and forth.
class SubagentsViewDrawTest : public ::testing::Test {
protected:
    // 200 messages far exceed the 24 rows, so the main view can be scrolled up. The child gets a
    // record but no transcript yet.
    void SetUp() override {
        app.set_status(app::Status::idle());
        for (int i = 0; i < 200; ++i)
            app.view->transcript.insert(message_entry("m" + std::to_string(i), "main line " + std::to_string(i)), false);
        test::seed(app, {child_record("short", SessionStatus::running)});
    }
    void draw() { term.draw([&](tui::Frame& f) { app.draw(f); }); }

    // The terminal is built from the backend, so the backend has to be declared before it.
    tui::TestBackend backend{80, 24};
    tui::Terminal term{backend};
    app::App app;
};

TEST_F(SubagentsViewDrawTest, MainOffsetSurvivesAShortChild) {
    draw();
    app.view->scroll_offset = app.view->scroll_target = 40;
    draw();
    draw();
    // Read back after drawing, since a draw may adjust the offset; the test wants this value again
    // later.
    const auto left_at = app.view->scroll_offset;
    ASSERT_GT(left_at, 0);

    list::show_subagent_chat(app, "short");
    draw();
    EXPECT_NE(subagents_screen(term).find("Loading subagent transcript…"), std::string::npos) << subagents_screen(term);
    app.subagents->transcripts.replace_history("short", {message_entry("c1", "child line")}, true, false);
    draw();
    const std::string child_screen = subagents_screen(term);
    EXPECT_NE(child_screen.find("child line"), std::string::npos) << child_screen;
    EXPECT_NE(child_screen.find("Viewing Short"), std::string::npos) << child_screen;
    EXPECT_EQ(child_screen.find("main line"), std::string::npos) << child_screen;

    list::show_main_chat(app, true);
    draw();
    draw();
    EXPECT_EQ(app.view->scroll_offset, left_at);
    EXPECT_NE(subagents_screen(term).find("main line"), std::string::npos);
}

TEST_F(SubagentsViewDrawTest, TheLoadingRowFollowsTheViewedChild) {
    list::show_subagent_chat(app, "short");
    draw();
    EXPECT_NE(subagents_screen(term).find("Running"), std::string::npos) << subagents_screen(term);
    // Blocked is still an active status, so the loading row stays and only its text changes.
    auto done = child_record("short", SessionStatus::blocked);
    app.subagents->replace_child_session(done);
    draw();
    EXPECT_NE(subagents_screen(term).find("Waiting for input"), std::string::npos) << subagents_screen(term);
}

}  // namespace
}  // namespace qarv::subagents
