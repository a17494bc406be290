/*
 * Plays mouse gestures against the selection code and checks what ends up selected, painted and
 * copied. Doc fills the document region by hand and goes through press, drag, release and a frame
 * overlay; Composer does the same for text in the input box; Conversation draws a real transcript
 * first and then copies rows from it. The gestures meet in `app.selection`, which holds the
 * current drag, the finished selection and the regions. Document text is produced by the overlay
 * of a later frame, while the composer copies on release.
 */
#include "selection/selection.hpp"

#include <gtest/gtest.h>

#include "selection/composer.hpp"

#include "event_loop/app.hpp"
#include "event_loop/transcript_view.hpp"
#include "support/scratch.hpp"
#include "terminal/osc_out.hpp"
#include "ui/theme/theme.hpp"
#include "composer/chat_input.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"
#include "event_loop/overlays.hpp"

namespace qarv::selection {
namespace {

using tui::Rect;
using ui::selection::Point;
using ui::selection::state::Selection;
using ui::selection::state::Surface;

// The document slot over a 30x6 frame of text.
struct Doc {
    app::App app;
    tui::Buffer buf{Rect(0, 0, 30, 6)};
    test::ScratchDir bin;  // an empty PATH: no clipboard program runs
    // Initialized from `bin`, so it has to stay declared after it.
    test::ScopedEnv path{"PATH", bin.path().string()};
    std::string terminal;

    Doc() {
        const char* rows[] = {"alpha beta gamma", "second line", "", "third"};
        // Only rows 0 to 3 get text; rows 4 and 5 stay blank.
        for (std::uint16_t y = 0; y < 4; ++y) buf.set_string(0, y, rows[y], {});
        auto& r = app.selection->regions[ui::selection::region::kDocument];
        r.area = Rect(0, 0, 30, 6);
        r.content = r.area;
        r.scroll = ui::selection::region::ScrollTarget::Transcript;
        // Row 3, columns 0 to 1, both included: "third" is later copied as "ird".
        r.holes = {{3, 0, 1}};
        // The writer is installed through a free function, not on the app, and holds `this`. The
        // destructor therefore has to remove it before `terminal` goes away, and two fixtures must
        // not live at once, since the first one destroyed would also remove the other's writer.
        osc_out::set_writer([this](std::string_view b) { terminal += b; });
    }
    ~Doc() { osc_out::set_writer({}); }

    void press(std::uint16_t col, std::uint16_t row, bool padding = false) {
        press_with_padding(app, col, row, ui::selection::region::kDocument, 0, padding, false);
    }
    // Returns the code of the release, which tells a first click (1) from one that keeps a word
    // (0).
    std::uint8_t click(std::uint16_t col, std::uint16_t row) {
        press(col, row);
        return release(app);
    }
    std::string frame() {
        overlay_region(app, buf, ui::selection::region::kDocument);
        return app.selection->selection ? app.selection->selection->text : std::string("<none>");
    }
};

TEST(Selection, ReleaseOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> drags;  // cells dragged over after the press
        // In the document, 1 is a click without movement, 0 a selection that is kept and 2 a
        // release that leaves nothing to act on.
        std::uint8_t outcome;
        bool kept;
    };
    // The last case ends in the cell where it began, yet gives 2 and not 1, so having moved at all
    // is remembered and equal end points alone do not make a click.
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
        EXPECT_EQ(d.app.selection->selection.has_value(), c.kept) << c.name;
    }
    // Outside every selectable cell: nothing, whatever the movement.
    Doc d;
    // Column 40 lies beyond the 30 columns of the region.
    press_with_padding(d.app, 40, 0, ui::selection::region::kDocument, 0, false, false);
    EXPECT_FALSE(d.app.selection->drag);
    EXPECT_EQ(release(d.app), 2);
}

TEST(Selection, ADoubleClickKeepsAWordWithoutMovingAndTheFirstFrameCopiesIt) {
    Doc d;
    d.app.startup_config->autocopy_to_clipboard = true;
    // Column 8 is the "t" of "beta", which fills columns 6 to 9. The first click selects nothing;
    // the second, in the same cell, takes the whole word.
    EXPECT_EQ(d.click(8, 0), 1);
    EXPECT_EQ(d.click(8, 0), 0);
    ASSERT_TRUE(d.app.selection->selection);
    EXPECT_TRUE(d.app.selection->selection->complete);
    EXPECT_EQ(d.frame(), "beta");
    // An OSC 52 sequence, which asks the terminal to set the clipboard, with the selected word in
    // base64.
    EXPECT_EQ(d.terminal, "\x1b]52;c;YmV0YQ==\x07");
    ASSERT_TRUE(d.app.overlays->notice.text);
    // Highlighted, copied once.
    EXPECT_EQ(d.buf.cell(7, 0)->bg, ui::theme::selection_bg());
    // Column 5 is the blank before the word, so the highlight starts exactly at column 6.
    EXPECT_NE(d.buf.cell(5, 0)->bg, ui::theme::selection_bg());
    // Emptied so that the next frame's output can be told from the first's: the selection is still
    // there, but must not be written again.
    d.terminal.clear();
    d.frame();
    EXPECT_EQ(d.terminal, "");
}

TEST(Selection, DraggedTextIsCopiedOnlyWithAutocopy) {
    for (bool autocopy : {true, false}) {
        Doc d;
        d.app.startup_config->autocopy_to_clipboard = autocopy;
        d.press(6, 0);
        // Runs from column 6 of row 0 to column 4 of row 3, both included. The rows between are
        // taken in full, and the blanks after each row's text are dropped.
        drag(d.app, 4, 3);
        EXPECT_EQ(release(d.app), 0);
        // The blank row stays as an empty line; the hole at the start of row 3 is cut out.
        EXPECT_EQ(d.frame(), "beta gamma\nsecond line\n\nird");
        // The text is worked out either way; autocopy decides only whether it is sent to the
        // terminal.
        EXPECT_EQ(!d.terminal.empty(), autocopy);
    }
}

TEST(Selection, HolesPaddingAndTheScrollbarColumn) {
    Doc d;
    d.press(0, 3);  // inside a hole, without padding: ignored
    EXPECT_FALSE(d.app.selection->drag);
    d.press(0, 3, true);  // with padding it counts
    EXPECT_EQ(d.app.selection->drag, Surface::Document);
    // With a scrollbar the last column, 29 in a region 30 wide, no longer takes a press, not even
    // with padding.
    d.app.selection->regions[ui::selection::region::kDocument].scrollbar = true;
    d.press(29, 1, true);  // never on the bar
    // The press before this one had set a drag, so a refused press also clears what an earlier one
    // left.
    EXPECT_FALSE(d.app.selection->drag);
}

TEST(Selection, DragsNearTheEdgesScrollTheTranscriptAndTheHeadFollows) {
    Doc d;
    // Fifty rows of content in a six-row region leave room to scroll.
    d.app.view->transcript_viewport = {Rect(0, 0, 30, 6), 50, 6};
    d.app.view->scroll_target = 10;
    d.press(2, 2);
    struct Case {
        std::uint16_t row;
        std::int8_t step;
    };
    // The step grows towards the edge and its sign gives the direction, negative being up. In six
    // rows the two bands meet between rows 2 and 3, so no row is at rest. Row 9 lies below the
    // region and gets the same step as its last row.
    for (const Case& c : {Case{0, -3}, Case{1, -2}, Case{2, -1}, Case{3, 1}, Case{5, 3}, Case{9, 3}}) {
        drag(d.app, 2, c.row);
        EXPECT_EQ(d.app.selection->selection->step, c.step) << c.row;
    }
    EXPECT_TRUE(ui::selection::state::is_auto_scrolling(*d.app.selection));
    EXPECT_TRUE(auto_scroll(d.app));  // down 3 rows towards the bottom
    // The target counts rows up from the bottom, so three rows down turns 10 into 7. The head
    // moves on by the same three rows, from the 9 of the last drag to 12.
    EXPECT_EQ(d.app.view->scroll_target, 7);
    EXPECT_EQ(d.app.selection->selection->head.row, 12);
    d.app.view->scroll_target = 0;
    EXPECT_FALSE(auto_scroll(d.app));  // at the bottom already: the step ends
    EXPECT_FALSE(ui::selection::state::is_auto_scrolling(*d.app.selection));
}

TEST(Selection, AnExpiringToastTakesItsSelectionAlong) {
    Doc d;
    // Each rectangle is paired with its toast's id; the press below at row 5 falls on toast 8.
    d.app.view->toast_rects = {{7, Rect(10, 4, 10, 1)}, {8, Rect(10, 5, 10, 1)}};
    press_toast(d.app, 12, 5);
    drag(d.app, 15, 5);
    EXPECT_EQ(release(d.app), 0);
    ASSERT_TRUE(d.app.selection->selection);
    EXPECT_EQ(d.app.selection->selection->owner, 8u);
    // The toasts share one region, so the owner id has to match as well before a selection is
    // cleared.
    ui::selection::state::clear_region(*d.app.selection, ui::selection::region::kToast, 7);  // another toast
    EXPECT_TRUE(d.app.selection->selection);
    ui::selection::state::clear_region(*d.app.selection, ui::selection::region::kToast, 8);
    EXPECT_FALSE(d.app.selection->selection);
    // A press between the toasts clears everything.
    press_toast(d.app, 0, 0);
    EXPECT_FALSE(d.app.selection->drag);
}

TEST(Selection, BottomBarReleases) {
    Doc d;
    bottom_bar::press(d.app, 3, 5);
    EXPECT_EQ(release(d.app), 2);
    EXPECT_FALSE(d.app.selection->bottom_bar);
    bottom_bar::press(d.app, 3, 5);
    // Moves the cursor directly, in place of a drag. A bar whose cursor has moved survives the
    // release with a copy pending, while the unmoved one above is dropped.
    d.app.selection->bottom_bar->cursor = 9;
    EXPECT_EQ(release(d.app), 0);
    ASSERT_TRUE(d.app.selection->bottom_bar);
    EXPECT_TRUE(d.app.selection->bottom_bar->copy_pending);
}

// A composer box at rows 10..13 of a 30-column frame: a rule, two text rows
// after the "> " marker, a rule. Text column k of the first row is screen
// column k + 2.
struct Composer {
    app::App app;
    test::ScratchDir bin;
    test::ScopedEnv path{"PATH", bin.path().string()};
    std::string terminal;

    explicit Composer(std::string text) {
        app.view->composer_rect = Rect(0, 10, 30, 4);
        app.composer->load_full_text(text);
        // Starts at the end of the text, so that a press which moves the cursor shows.
        app.composer->cursor = app.composer->text.size();
        app.startup_config->autocopy_to_clipboard = true;
        osc_out::set_writer([this](std::string_view b) { terminal += b; });
    }
    ~Composer() { osc_out::set_writer({}); }

    static std::uint16_t column(std::size_t offset) { return static_cast<std::uint16_t>(offset + 2); }
    // Row 11 is the first text row. The final `true` is what makes this a composer press; Doc
    // passes `false` for the same region.
    void press(std::size_t offset) { press_with_padding(app, column(offset), 11, ui::selection::region::kDocument, 0, false, true); }
    std::string selected() const {
        const auto& c = *app.composer;
        // The range comes back in text order whichever of anchor and cursor is first, so a
        // backward drag reads the same as a forward one.
        auto range = utils::text_edit::selection_range(c.selection_anchor, c.cursor, c.text);
        return range ? c.text.substr(range->first, range->second - range->first) : std::string("<none>");
    }
};

TEST(ComposerSelection, AClickMovesTheCursorADragSelectsAndTheReleaseCopies) {
    Composer c("hello world foo");
    EXPECT_EQ(composer::clamped_offset(c.app, 0, 11), 0u) << "the marker's cells are the text's start";
    EXPECT_EQ(composer::clamped_offset(c.app, 29, 12), 15u) << "past the text: its end";

    c.press(6);
    EXPECT_EQ(c.app.selection->drag, Surface::Composer);
    EXPECT_EQ(c.app.composer->cursor, 6u);
    EXPECT_EQ(release(c.app), 0);
    EXPECT_EQ(c.selected(), "<none>");
    EXPECT_EQ(c.terminal, "") << "a click copies nothing";

    c.press(11);
    // The press at 11 is the anchor and the cursor goes back to 6, giving bytes 6 to 11, the end
    // excluded.
    drag(c.app, Composer::column(6), 11);
    EXPECT_EQ(c.selected(), "world") << "dragged back from the press";
    EXPECT_EQ(release(c.app), 0);
    EXPECT_EQ(c.selected(), "world") << "the selection stays after the release";
    // Sent by the release itself; no frame is drawn here, unlike in the document tests.
    EXPECT_EQ(c.terminal, "\x1b]52;c;d29ybGQ=\x07");
}

TEST(ComposerSelection, WordsLinesAndMentionsAreTakenWhole) {
    struct Case {
        const char* name;
        // How much one press takes: 0 a position, 1 a word, 2 a line.
        std::uint8_t mode;
        std::size_t press;
        std::optional<std::size_t> drag;
        const char* selected;
        std::size_t cursor;
    };
    // "see @src/a.c now\nnext line": the mention spans bytes 4..12.
    const Case cases[] = {
        {"a click inside a mention lands after it", 0, 6, std::nullopt, "<none>", 12},
        {"a drag into a mention covers it", 0, 1, 7, "ee @src/a.c", 12},
        {"a double click takes the word", 1, 14, std::nullopt, "now", 16},
        {"a double click on the mention takes it", 1, 9, std::nullopt, "@src/a.c", 12},
        {"a triple click takes the line", 2, 1, std::nullopt, "see @src/a.c now", 16},
        {"a word drag snaps both ends", 1, 1, 14, "see @src/a.c now", 16},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Composer c("see @src/a.c now\nnext line");
        // Without the registered mention, the cases that snap to its edges would run on plain
        // text.
        ASSERT_TRUE(c.app.composer->add_mention(4, 12));
        // `composer::press` is called directly here, with no clicks to count, so the mode is set
        // by hand. The same goes for the drag surface below.
        c.app.selection->press.mode = k.mode;
        composer::press(c.app, k.press);
        if (k.drag) {
            c.app.selection->drag = Surface::Composer;
            composer::drag(c.app, Composer::column(*k.drag), 11);
        }
        EXPECT_EQ(c.selected(), k.selected);
        EXPECT_EQ(c.app.composer->cursor, k.cursor);
    }
}

// A conversation taller than its 40x8 region, drawn as a frame draws it
// (scrolled to the bottom), and the text a finished selection copies.
struct Conversation {
    app::App app;
    tui::Buffer buf{Rect(0, 0, 40, 8)};
    test::ScratchDir bin;
    test::ScopedEnv path{"PATH", bin.path().string()};

    // These tests look only at the selected text and install no writer, so nothing is sent to the
    // clipboard.
    Conversation() { app.startup_config->autocopy_to_clipboard = false; }
    void add(const server::json::Json& j) { app.view->transcript.insert(j, false); }
    void draw() {
        buf.reset();
        // Also records the region and the viewport that `copy_all` reads, so a draw has to come
        // before the first copy.
        app::draw_transcript(app, buf, buf.area());
    }
    // Selects document rows [first, last row] across the whole width and copies them.
    std::string copy_all(std::int32_t first = 0) {
        Selection sel;
        sel.slot = ui::selection::region::kDocument;
        sel.scroll = ui::selection::region::ScrollTarget::Transcript;
        sel.anchor = Point{0, first};
        // Column 39 is the last of 40. The row count is the one from the last draw, not from items
        // added since.
        sel.head = Point{39, static_cast<std::int32_t>(app.view->transcript_viewport.content_rows) - 1};
        // Marks the selection as finished, as a release would, so that the overlay produces its
        // text.
        sel.complete = true;
        app.selection->selection = sel;
        overlay_region(app, buf, ui::selection::region::kDocument);
        return app.selection->selection ? app.selection->selection->text : std::string("<none>");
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
    ASSERT_LT(c.app.selection->regions[ui::selection::region::kDocument].origin, 0) << "scrolled: the first rows are off screen";
    const std::string text = c.copy_all();
    // The added newline lets the last line match a pattern that wants a newline on both sides.
    const std::string lines = text + "\n";
    std::size_t at = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string line = "\nprompt " + std::to_string(i) + "\n";
        const std::size_t found = lines.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << text;
        // Steps past the leading newline only, because the closing newline of one line can be the
        // opening one of the next.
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
    c.app.view->expanded_ids.insert("e1");
    // Both the effect and the group around it are expanded, so that the diff lines are part of the
    // drawn rows.
    c.app.view->expanded_ids.insert("tool-group:e1");
    for (int i = 0; i < 6; ++i) c.add(prompt(i));
    c.draw();
    // From the top, and from a row below it (the diff is then further from the
    // slice's first row than from the document's).
    const std::string whole = c.copy_all();
    for (const std::int32_t first : {0, 3}) {
        const std::string text = c.copy_all(first);
        // Both copies end at the last row, so a later start must give exactly the tail of the
        // whole text.
        EXPECT_TRUE(whole.ends_with(text)) << first << ":\n" << text << "\nof:\n" << whole;
        for (const char* line : {"\nlet old_value = 1;\n", "\nlet new_value = 2;\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
        // 120 is the diff's start line, the number that would show up if the gutter were copied.
        EXPECT_EQ(text.find("120"), std::string::npos) << text;
        EXPECT_NE(text.find("Edited main.rs"), std::string::npos) << "the header keeps its text:\n" << text;
        if (first > 0) {
            EXPECT_LT(text.size(), whole.size());
        }
    }
}

}  // namespace
}  // namespace qarv::selection
