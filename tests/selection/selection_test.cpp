#include "selection/selection.hpp"

#include <gtest/gtest.h>

#include "event_loop/app.hpp"
#include "event_loop/transcript_view.hpp"
#include "support/scratch.hpp"
#include "terminal/osc_out.hpp"
#include "ui/theme.hpp"

namespace qarv::selection {
namespace {

using tui::Rect;

// The document slot over a 30x6 frame of text.
struct Doc {
    app::App app;
    tui::Buffer buf{Rect(0, 0, 30, 6)};
    test::ScratchDir bin;  // an empty PATH: no clipboard program runs
    test::ScopedEnv path{"PATH", bin.path().string()};
    std::string terminal;

    Doc() {
        const char* rows[] = {"alpha beta gamma", "second line", "", "third"};
        for (std::uint16_t y = 0; y < 4; ++y) buf.set_string(0, y, rows[y], {});
        auto& r = app.selection.regions[region::kDocument];
        r.area = Rect(0, 0, 30, 6);
        r.content = r.area;
        r.scroll = region::ScrollTarget::Transcript;
        r.holes = {{3, 0, 1}};
        osc_out::set_writer([this](std::string_view b) { terminal += b; });
    }
    ~Doc() { osc_out::set_writer({}); }

    void press(std::uint16_t col, std::uint16_t row, bool padding = false) {
        press_with_padding(app, col, row, region::kDocument, 0, padding, false);
    }
    std::uint8_t click(std::uint16_t col, std::uint16_t row) {
        press(col, row);
        return release(app);
    }
    std::string frame() {
        overlay_region(app, buf, region::kDocument);
        return app.selection.selection ? app.selection.selection->text : std::string("<none>");
    }
};

TEST(Selection, ReleaseOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> drags;  // cells dragged over after the press
        std::uint8_t outcome;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a plain click", {}, 1, false},
        {"a drag", {{4, 0}}, 0, true},
        {"away and back", {{4, 0}, {0, 0}}, 2, false},
    };
    for (const auto& c : cases) {
        Doc d;
        d.press(0, 0);
        for (auto [col, row] : c.drags) drag(d.app, col, row);
        EXPECT_EQ(release(d.app), c.outcome) << c.name;
        EXPECT_EQ(d.app.selection.selection.has_value(), c.kept) << c.name;
    }
    // Outside every selectable cell: nothing, whatever the movement.
    Doc d;
    press_with_padding(d.app, 40, 0, region::kDocument, 0, false, false);
    EXPECT_FALSE(d.app.selection.drag);
    EXPECT_EQ(release(d.app), 2);
}

TEST(Selection, ADoubleClickKeepsAWordWithoutMovingAndTheFirstFrameCopiesIt) {
    Doc d;
    d.app.startup_config.autocopy_to_clipboard = true;
    EXPECT_EQ(d.click(8, 0), 1);
    EXPECT_EQ(d.click(8, 0), 0);
    ASSERT_TRUE(d.app.selection.selection);
    EXPECT_TRUE(d.app.selection.selection->complete);
    EXPECT_EQ(d.frame(), "beta");
    EXPECT_EQ(d.terminal, "\x1b]52;c;YmV0YQ==\x07");
    ASSERT_TRUE(d.app.overlays.notice.text);
    // Highlighted, copied once.
    EXPECT_EQ(d.buf.cell(7, 0)->bg, ui::theme::selection_bg());
    EXPECT_NE(d.buf.cell(5, 0)->bg, ui::theme::selection_bg());
    d.terminal.clear();
    d.frame();
    EXPECT_EQ(d.terminal, "");
}

TEST(Selection, DraggedTextIsCopiedOnlyWithAutocopy) {
    for (bool autocopy : {true, false}) {
        Doc d;
        d.app.startup_config.autocopy_to_clipboard = autocopy;
        d.press(6, 0);
        drag(d.app, 4, 3);
        EXPECT_EQ(release(d.app), 0);
        // The blank row stays as an empty line; the hole at the start of row 3 is cut out.
        EXPECT_EQ(d.frame(), "beta gamma\nsecond line\n\nird");
        EXPECT_EQ(!d.terminal.empty(), autocopy);
    }
}

TEST(Selection, HolesPaddingAndTheScrollbarColumn) {
    Doc d;
    d.press(0, 3);  // inside a hole, without padding: ignored
    EXPECT_FALSE(d.app.selection.drag);
    d.press(0, 3, true);  // with padding it counts
    EXPECT_EQ(d.app.selection.drag, Surface::Document);
    d.app.selection.regions[region::kDocument].scrollbar = true;
    d.press(29, 1, true);  // never on the bar
    EXPECT_FALSE(d.app.selection.drag);
}

TEST(Selection, DragsNearTheEdgesScrollTheTranscriptAndTheHeadFollows) {
    Doc d;
    d.app.view.transcript_viewport = {Rect(0, 0, 30, 6), 50, 6};
    d.app.view.scroll_target = 10;
    d.press(2, 2);
    struct Case {
        std::uint16_t row;
        std::int8_t step;
    };
    for (const Case& c : {Case{0, -3}, Case{1, -2}, Case{2, -1}, Case{3, 1}, Case{5, 3}, Case{9, 3}}) {
        drag(d.app, 2, c.row);
        EXPECT_EQ(d.app.selection.selection->step, c.step) << c.row;
    }
    EXPECT_TRUE(is_auto_scrolling(d.app));
    EXPECT_TRUE(auto_scroll(d.app));  // down 3 rows towards the bottom
    EXPECT_EQ(d.app.view.scroll_target, 7);
    EXPECT_EQ(d.app.selection.selection->head.row, 12);
    d.app.view.scroll_target = 0;
    EXPECT_FALSE(auto_scroll(d.app));  // at the bottom already: the step ends
    EXPECT_FALSE(is_auto_scrolling(d.app));
}

TEST(Selection, AnExpiringToastTakesItsSelectionAlong) {
    Doc d;
    d.app.view.toast_rects = {{7, Rect(10, 4, 10, 1)}, {8, Rect(10, 5, 10, 1)}};
    press_toast(d.app, 12, 5);
    drag(d.app, 15, 5);
    EXPECT_EQ(release(d.app), 0);
    ASSERT_TRUE(d.app.selection.selection);
    EXPECT_EQ(d.app.selection.selection->owner, 8u);
    clear_region(d.app, region::kToast, 7);  // another toast
    EXPECT_TRUE(d.app.selection.selection);
    clear_region(d.app, region::kToast, 8);
    EXPECT_FALSE(d.app.selection.selection);
    // A press between the toasts clears everything.
    press_toast(d.app, 0, 0);
    EXPECT_FALSE(d.app.selection.drag);
}

TEST(Selection, BottomBarReleases) {
    Doc d;
    bottom_bar::press(d.app, 3, 5);
    EXPECT_EQ(release(d.app), 2);
    EXPECT_FALSE(d.app.selection.bottom_bar);
    bottom_bar::press(d.app, 3, 5);
    d.app.selection.bottom_bar->cursor = 9;
    EXPECT_EQ(release(d.app), 0);
    ASSERT_TRUE(d.app.selection.bottom_bar);
    EXPECT_TRUE(d.app.selection.bottom_bar->copy_pending);
}

// A conversation taller than its 40x8 region, drawn as a frame draws it
// (scrolled to the bottom), and the text a finished selection copies.
struct Conversation {
    app::App app;
    tui::Buffer buf{Rect(0, 0, 40, 8)};
    test::ScratchDir bin;
    test::ScopedEnv path{"PATH", bin.path().string()};

    Conversation() { app.startup_config.autocopy_to_clipboard = false; }
    void add(const server::json::Json& j) { app.view.transcript.insert(j, false); }
    void draw() {
        buf.reset();
        app::draw_transcript(app, buf, buf.area());
    }
    // Selects document rows [first, last row] across the whole width and copies them.
    std::string copy_all(std::int32_t first = 0) {
        Selection sel;
        sel.slot = region::kDocument;
        sel.scroll = region::ScrollTarget::Transcript;
        sel.anchor = Point{0, first};
        sel.head = Point{39, static_cast<std::int32_t>(app.view.transcript_viewport.content_rows) - 1};
        sel.complete = true;
        app.selection.selection = sel;
        overlay_region(app, buf, region::kDocument);
        return app.selection.selection ? app.selection.selection->text : std::string("<none>");
    }
};

server::json::Json prompt(int n) {
    const std::string id = "u" + std::to_string(n);
    return {{"id", id}, {"type", "message"}, {"role", "user"},
            {"content", server::json::Json::array({{{"type", "text"}, {"text", "prompt " + std::to_string(n)}}})}};
}

TEST(TranscriptCopy, RowsScrolledOutOfViewAreCopiedToo) {
    Conversation c;
    for (int i = 0; i < 10; ++i) c.add(prompt(i));
    c.draw();
    ASSERT_LT(c.app.selection.regions[region::kDocument].origin, 0) << "scrolled: the first rows are off screen";
    const std::string text = c.copy_all();
    const std::string lines = text + "\n";
    std::size_t at = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string line = "\nprompt " + std::to_string(i) + "\n";
        const std::size_t found = lines.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << text;
        at = found + 1;
    }
    EXPECT_EQ(text.find("> "), std::string::npos) << "the prompt marker is a gutter";
    EXPECT_EQ(text.find("\u2500"), std::string::npos) << "rules are left out";

    // Once the transcript has moved on, the last frame's layout no longer
    // answers: the copy falls back to the rows on screen.
    c.add(prompt(10));
    const std::string screen = c.copy_all();
    EXPECT_EQ(screen.find("prompt 0"), std::string::npos) << screen;
}

TEST(TranscriptCopy, AnEditDiffIsCopiedWithoutItsLineNumbers) {
    Conversation c;
    using server::json::Json;
    c.add(Json{{"id", "e1"},
               {"type", "effect"},
               {"detail", {{"kind", "file_edit"}, {"toolName", "edit"}, {"display", {{"verb", "Edited"}, {"message", "main.rs"}}}}},
               {"state",
                {{"status", "completed"},
                 {"output", {{"file", "main.rs"},
                             {"occurrences", Json::array({{{"oldText", "let old_value = 1;"},
                                                           {"newText", "let new_value = 2;"},
                                                           {"startLine", 120}}})}}}}}});
    c.app.view.expanded_ids.insert("e1");
    c.app.view.expanded_ids.insert("tool-group:e1");
    for (int i = 0; i < 6; ++i) c.add(prompt(i));
    c.draw();
    // From the top, and from a row below it (the diff is then further from the
    // slice's first row than from the document's).
    const std::string whole = c.copy_all();
    for (const std::int32_t first : {0, 3}) {
        const std::string text = c.copy_all(first);
        EXPECT_TRUE(whole.ends_with(text)) << first << ":\n" << text << "\nof:\n" << whole;
        for (const char* line : {"\nlet old_value = 1;\n", "\nlet new_value = 2;\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
        EXPECT_EQ(text.find("120"), std::string::npos) << text;
        EXPECT_NE(text.find("Edited main.rs"), std::string::npos) << "the header keeps its text:\n" << text;
        if (first > 0) {
            EXPECT_LT(text.size(), whole.size());
        }
    }
}

}  // namespace
}  // namespace qarv::selection
