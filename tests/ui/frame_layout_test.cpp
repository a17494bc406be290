/*
 * Pins the arithmetic that cuts a frame into rectangles, without drawing anything. The sidebar is
 * split off first; main_heights then turns counts of lines and entries into row heights, and
 * main_chunks stacks those heights so that the transcript gets what is left. The same pieces are
 * checked for the bottom app, the loading row and the place toasts hang from.
 */
#include "ui/frame_layout.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarv;
using tui::Rect;
using ui::frame_layout::MainInputs;

TEST(FrameLayout, SidebarWidthByFrameWidth) {
    struct Case {
        std::uint16_t width;
        bool on;
        std::uint16_t sidebar;  // 0: not shown
    };
    // The expected width is a third of the frame, rounded down and at most 48: 143 gives 47, 144
    // gives 48, and 300 still gives 48. Below 60 columns, or with the switch off, the main part
    // keeps the whole frame.
    const Case cases[] = {{59, true, 0}, {60, true, 20}, {60, false, 0}, {143, true, 47}, {144, true, 48},
                          {300, true, 48}};
    for (const auto& c : cases) {
        auto split = ui::frame_layout::split_sidebar(Rect(0, 0, c.width, 30), c.on);
        if (c.sidebar == 0) {
            EXPECT_FALSE(split.sidebar) << c.width;
            EXPECT_EQ(split.main, Rect(0, 0, c.width, 30));
            continue;
        }
        ASSERT_TRUE(split.sidebar) << c.width;
        EXPECT_EQ(*split.sidebar, Rect(c.width - c.sidebar, 0, c.sidebar, 30)) << c.width;
        EXPECT_EQ(split.main.width, c.width - c.sidebar);
    }
}

TEST(FrameLayout, MainRowHeights) {
    struct Case {
        const char* name;
        MainInputs in;
        std::uint16_t height;
        std::uint16_t loading, popup, composer, subagents;
    };
    MainInputs base;
    // Changes a copy of the base inputs, so a case names just the fields it is about and leaves
    // the others' inputs alone.
    auto with = [&](auto f) {
        MainInputs m = base;
        f(m);
        return m;
    };
    // Three popup lines take 5 rows, two more than the lines, and 12 lines stop at 12 rows.
    // Subagents take a row each plus one, up to 7; a viewed child adds another row under the same
    // cap and leaves the composer none. The heights may add up to more than the frame: 40 lines in
    // 7 rows still ask for 3 + 5 + 1 = 9.
    const Case cases[] = {
        {"empty transcript", base, 30, 3, 0, 5, 0},
        {"visible entry", with([](auto& m) { m.has_visible_entry = true; }), 30, 2, 0, 5, 0},
        {"3 composer lines", with([](auto& m) { m.composer_lines = 3; }), 30, 3, 0, 5, 0},
        {"40 lines in 30 rows", with([](auto& m) { m.composer_lines = 40; }), 30, 3, 0, 17, 0},
        {"40 lines in 7 rows", with([](auto& m) { m.composer_lines = 40; }), 7, 3, 0, 5, 0},
        {"12 popup lines", with([](auto& m) { m.popup_lines = 12; }), 30, 3, 12, 5, 0},
        {"3 popup lines", with([](auto& m) { m.popup_lines = 3; }), 30, 3, 5, 5, 0},
        {"2 subagents", with([](auto& m) { m.subagents = 2; }), 30, 3, 0, 5, 3},
        {"9 subagents", with([](auto& m) { m.subagents = 9; }), 30, 3, 0, 5, 7},
        {"9 subagents, one viewed",
         with([](auto& m) {
             m.subagents = 9;
             m.viewing_child = true;
             m.viewed_child_listed = true;
         }),
         30, 3, 0, 0, 7},
        {"2 subagents, one viewed",
         with([](auto& m) {
             m.subagents = 2;
             m.viewing_child = true;
             m.viewed_child_listed = true;
         }),
         30, 3, 0, 0, 4},
    };
    for (const auto& c : cases) {
        auto h = ui::frame_layout::main_heights(c.in, c.height);
        EXPECT_EQ(h.loading, c.loading) << c.name;
        EXPECT_EQ(h.popup, c.popup) << c.name;
        EXPECT_EQ(h.composer, c.composer) << c.name;
        EXPECT_EQ(h.subagents, c.subagents) << c.name;
        EXPECT_EQ(h.bottom, 1) << c.name;
    }
}

TEST(FrameLayout, MainChunksStackAndToastAnchor) {
    MainInputs in;
    in.has_todos = true;
    in.subagents = 2;
    auto h = ui::frame_layout::main_heights(in, 40);
    auto c = ui::frame_layout::main_chunks(Rect(0, 0, 80, 40), h);
    // 3 loading + 1 todo + 5 composer + 3 subagents + 1 bar under the transcript.
    EXPECT_EQ(c.transcript, Rect(0, 0, 80, 27));
    EXPECT_EQ(c.loading, Rect(0, 27, 80, 3));
    EXPECT_EQ(c.todo, Rect(0, 30, 80, 1));
    EXPECT_EQ(c.composer, Rect(0, 31, 80, 5));
    EXPECT_EQ(c.subagents, Rect(0, 36, 80, 3));
    EXPECT_EQ(c.bottom, Rect(0, 39, 80, 1));

    const Rect frame(0, 0, 80, 40);
    EXPECT_EQ(ui::frame_layout::toast_anchor(frame, c.composer, c.subagents), c.composer);
    EXPECT_EQ(ui::frame_layout::toast_anchor(frame, Rect(), c.subagents), c.subagents);
    // With neither rectangle to hang from, the anchor is a zero-height strip at the last row; an
    // empty frame keeps y at 0 instead of stepping below it.
    EXPECT_EQ(ui::frame_layout::toast_anchor(frame, Rect(), Rect()), Rect(0, 39, 80, 0));
    EXPECT_EQ(ui::frame_layout::toast_anchor(Rect(), Rect(), Rect()), Rect(0, 0, 0, 0));

    auto m = ui::frame_layout::bottom_app_chunks(Rect(0, 0, 80, 20), 2, 6, true);
    EXPECT_EQ(m.transcript, Rect(0, 0, 80, 10));
    EXPECT_EQ(m.loading, Rect(0, 10, 80, 2));
    EXPECT_EQ(m.todo, Rect(0, 12, 80, 1));
    EXPECT_EQ(m.panel, Rect(0, 13, 80, 6));
    EXPECT_EQ(m.bottom, Rect(0, 19, 80, 1));

    // Narrator columns are taken from the left, feedback, gap and notice from the right, and the
    // indicator gets the middle: 100 - 32 - 10 - 1 - 19 = 38.
    auto l = ui::frame_layout::loading_chunks(Rect(0, 5, 100, 2), true, 19, 10);
    EXPECT_EQ(l.narrator, Rect(0, 5, 32, 2));
    EXPECT_EQ(l.indicator, Rect(32, 5, 38, 2));
    EXPECT_EQ(l.notice, Rect(70, 5, 19, 2));
    EXPECT_EQ(l.gap, Rect(89, 5, 1, 2));
    EXPECT_EQ(l.feedback, Rect(90, 5, 10, 2));
}

}  // namespace
