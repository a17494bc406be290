/*
 * Renders a whole App through a Terminal on a fixed-size TestBackend and checks what a frame
 * leaves behind. The tests set the app's state directly, draw once or twice, then read two
 * results: the text of the terminal's previous buffer, and the layout that drawing writes back
 * into the app, such as the mouse regions and loading_rect. Those layout values belong to the
 * latest draw, so they are read only after one.
 */
#include "event_loop/app.hpp"

#include <gtest/gtest.h>

#include "support/tui_buffer.hpp"
#include "tui/backend.hpp"
#include "tui/diff_terminal.hpp"
#include "approval/approval.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "resume_picker/resume_picker.hpp"
#include "event_loop/view.hpp"

namespace qarv::app {
namespace {

// The frame just painted is in previous_buffer once draw() has returned. Rows are joined top to
// bottom, so a smaller offset in the string means higher on the screen, or further left on the
// same row. Text that wraps over two rows will not be found by a plain find.
std::string screen(tui::Terminal& term) {
    std::string out;
    for (auto& row : test::rows_text(term.previous_buffer())) out += row + "\n";
    return out;
}

TEST(AppDraw, DefaultAppShowsTheBannerOverAnInertFrame) {
    tui::TestBackend backend(80, 24);
    tui::Terminal term(backend);
    App app;
    // Out of range for an empty composer; the draw has to pull it back to 0.
    app.composer->cursor = 99;
    term.draw([&](tui::Frame& f) { app.draw(f); });

    EXPECT_EQ(app.composer->cursor, 0u);
    const auto& regions = app.view->mouse.regions.list();
    ASSERT_FALSE(regions.empty());
    // The background is registered first and spans the whole frame, so the more specific regions
    // follow it in the list.
    EXPECT_EQ(regions.front().target, ui::mouse::MouseTarget::Background);
    EXPECT_EQ(regions.front().rect, (tui::Rect{0, 0, 80, 24}));
    EXPECT_NE(screen(term).find("Zorvane Qarv"), std::string::npos) << screen(term);
}

TEST(AppDraw, TranscriptTextIsBottomAlignedAboveTheChrome) {
    tui::TestBackend backend(100, 20);  // wide enough for the toast to keep to the right
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    app.show_toast("saved", ToastLevel::Info, 5);
    app.view->transcript.insert(
        transcript::Json{{"id", "m1"},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"content", transcript::Json::array({{{"type", "text"}, {"text", "hello there"}}})}},
        false);
    term.draw([&](tui::Frame& f) { app.draw(f); });

    const auto text = screen(term);
    const auto rows = test::rows_text(term.previous_buffer());
    // loading_rect.y is the first loading row, so the row above it is the last one of the
    // transcript. A single short reply has to land there and not at the top of the area.
    const auto transcript_bottom = app.view->loading_rect.y - 1;
    EXPECT_NE(rows[transcript_bottom].find("hello there"), std::string::npos) << text;
    EXPECT_NE(text.find("saved"), std::string::npos) << text;
    EXPECT_FALSE(app.overlays->toasts.toasts().front().expires_at == std::nullopt);
}

TEST(AppDraw, EmptyFrameRegistersNothing) {
    tui::TestBackend backend(0, 0);
    tui::Terminal term(backend);
    App app;
    // Plays the part of a region left from an earlier frame. A draw with no cells must still clear
    // it, or the point (1, 1), which lies inside this 5 by 5 area, would go on hitting the
    // transcript.
    mouse::register_region(app, {0, 0, 5, 5}, ui::mouse::MouseTarget::Transcript);
    term.draw([&](tui::Frame& f) { app.draw(f); });
    EXPECT_TRUE(app.view->mouse.regions.list().empty());
    EXPECT_FALSE(mouse::target_at(app, 1, 1));
}

}  // namespace
}  // namespace qarv::app

namespace qarv::app {
namespace {

using Json = transcript::Json;

// Builds a message entry with a single text part. In the content value the outer braces are the
// array's element list and the inner ones its only object.
Json message(const std::string& id, const std::string& role, const std::string& text) {
    return Json{{"id", id},
                {"type", "message"},
                {"role", role},
                {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

TEST(AppDraw, TodoSidebarFromSixtyColumns) {
    struct Case {
        std::uint16_t width;
        std::uint16_t sidebar;  // 0: none
    };
    // 59 columns is one short of the threshold and gets no sidebar. From 60 on, these cases give
    // it a third of the width: 60 / 3 = 20 and 144 / 3 = 48.
    for (const Case& c : {Case{59, 0}, Case{60, 20}, Case{144, 48}}) {
        tui::TestBackend backend(c.width, 20);
        tui::Terminal term(backend);
        App app;
        app.todo_sidebar = true;
        term.draw([&](tui::Frame& f) { app.draw(f); });
        EXPECT_EQ(app.todo_sidebar_shown, c.sidebar != 0) << c.width;
        const auto* region = app.view->mouse.regions.last_of(ui::mouse::MouseTarget::TodoSidebar);
        ASSERT_EQ(region != nullptr, c.sidebar != 0) << c.width;
        if (region) {
            // The sidebar sits against the right edge, for example at x = 144 - 48 = 96. The
            // subtraction yields an int, which brace initialization would not narrow without the
            // cast.
            EXPECT_EQ(region->rect, (tui::Rect{static_cast<std::uint16_t>(c.width - c.sidebar), 0, c.sidebar, 20}));
            EXPECT_NE(screen(term).find("No todos"), std::string::npos) << screen(term);
        }
        // The bottom bar gives up the sidebar's columns too, leaving widths of 59, 40 and 96.
        EXPECT_EQ(app.view->mouse.regions.last_of(ui::mouse::MouseTarget::BottomBar)->rect.width, c.width - c.sidebar);
    }
}

TEST(AppDraw, LoadingRowShrinksOnceAnEntryIsVisible) {
    tui::TestBackend backend(80, 24);
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    term.draw([&](tui::Frame& f) { app.draw(f); });
    EXPECT_EQ(app.view->loading_rect.height, 3);
    // The same app is drawn again, so the height must be worked out afresh per frame: 3 rows with
    // an empty transcript, 2 with an entry.
    app.view->transcript.insert(message("m1", "user", "hi"), false);
    term.draw([&](tui::Frame& f) { app.draw(f); });
    EXPECT_EQ(app.view->loading_rect.height, 2);
}

// Of two open modal screens only the first draws; the approval dialog keeps
// the conversation above its panel, the composer gives way to it.
TEST(AppDraw, AModalScreenTakesTheMainArea) {
    tui::TestBackend backend(80, 24);
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    app.view->transcript.insert(message("m1", "user", "asked before the approval"), false);
    // Both screens are open at once; the checks below expect the approval panel to win over the
    // picker.
    app.resume_picker->open = true;
    app.approval->visible = true;
    app.approval->current = approval::ApprovalCallback{};
    app.approval->current->callback_id = "cb-1";
    app.approval->current->detail.effect.tool_name = "bash";
    term.draw([&](tui::Frame& f) { app.draw(f); });
    const auto text = screen(term);
    const auto message_at = text.find("asked before the approval");
    const auto panel_at = text.find("Permission for the bash tool");
    ASSERT_NE(message_at, std::string::npos) << text;
    ASSERT_NE(panel_at, std::string::npos) << text;
    EXPECT_LT(message_at, panel_at) << text;
    // Without a composer region a click cannot land on the composer while the panel has its place.
    EXPECT_EQ(app.view->mouse.regions.last_of(ui::mouse::MouseTarget::Composer), nullptr);
    EXPECT_NE(app.view->mouse.regions.last_of(ui::mouse::MouseTarget::Approval), nullptr);
    EXPECT_NE(app.view->mouse.regions.last_of(ui::mouse::MouseTarget::Transcript), nullptr);
}

TEST(AppDraw, QuitHintWhileTheConfirmationIsActive) {
    tui::TestBackend backend(100, 24);
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    // The 3 is the queued message count that the hint repeats.
    app.quit.request_confirmation(quit_manager::QuitKind::CtrlC, 3);
    term.draw([&](tui::Frame& f) { app.draw(f); });
    const auto rows = test::rows_text(term.previous_buffer());
    EXPECT_NE(rows.back().find("Press Ctrl+C again to quit (3 queued messages will be discarded)"), std::string::npos)
        << rows.back();
}

// A long conversation shows its newest entries against the bottom, with a scrollbar.
TEST(AppDraw, TranscriptShowsTheNewestEntriesOfALongConversation) {
    tui::TestBackend backend(60, 20);
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    for (int i = 0; i < 500; ++i) app.view->transcript.insert(message("m" + std::to_string(i), "user", "line " + std::to_string(i)), false);
    term.draw([&](tui::Frame& f) { app.draw(f); });
    const auto text = screen(term);
    const auto rows = test::rows_text(term.previous_buffer());
    // The newest prompt sits just above the loading rows (its rule and gap below it).
    std::size_t newest = rows.size();
    // Keeps the last matching row; rows.size() remains as the mark for no match, which the
    // assertion below rejects.
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].find("line 499") != std::string::npos) newest = r;
    ASSERT_LT(newest, rows.size()) << text;
    // Together with the next check this allows one to four rows above the loading area: with
    // loading_rect.y at 14, rows 10 to 13. Adding on the left avoids an unsigned subtraction that
    // could wrap.
    EXPECT_GE(newest + 4u, app.view->loading_rect.y) << text;
    EXPECT_LT(newest, app.view->loading_rect.y) << text;
    EXPECT_EQ(text.find("line 400"), std::string::npos);
    ASSERT_NE(app.view->mouse.regions.last_of(ui::mouse::MouseTarget::Transcript), nullptr);
    EXPECT_TRUE(app.view->mouse.regions.last_of(ui::mouse::MouseTarget::Transcript)->scrollbar.has_value());
}

// The editor-extension invitation the start-up banners leave is drawn under
// the banner; a conversation that fits has no scrollbar, so a drag on the
// transcript's bar ends, while one on another bar goes on.
TEST(AppDraw, PromoUnderTheBannerAndNoTranscriptBarToDrag) {
    tui::TestBackend backend(100, 30);
    tui::Terminal term(backend);
    App app;
    app.set_status(Status::idle());
    // The asterisks are markup: the text expected on screen has none.
    app.promo_notice = "Try the **editor** extension";
    app.view->mouse.thumb = mouse::ThumbDrag{};
    app.view->mouse.thumb->target = ui::mouse::MouseTarget::Transcript;
    term.draw([&](tui::Frame& f) { app.draw(f); });
    EXPECT_NE(screen(term).find("Try the editor extension"), std::string::npos) << screen(term);
    EXPECT_FALSE(app.view->mouse.thumb.has_value());

    // The first draw ended the drag, so a new one is needed to show that another target's drag
    // survives.
    app.view->mouse.thumb = mouse::ThumbDrag{};
    app.view->mouse.thumb->target = ui::mouse::MouseTarget::TrustFolders;
    term.draw([&](tui::Frame& f) { app.draw(f); });
    EXPECT_TRUE(app.view->mouse.thumb.has_value());
}

}  // namespace
}  // namespace qarv::app
