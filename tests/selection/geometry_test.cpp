/*
 * Checks how mouse presses and drags become selected text, using small hand-made screens and table
 * cells. A click chain turns repeated presses into a mode: 0 selects characters, 1 words, 2 a
 * whole line or cell. Flow selections resolve anchor, head and mode into spans of screen columns,
 * which can be split around holes and then read back as text. Table selections work on character
 * indexes instead and are mapped to the screen through the cell's spans. Screen spans include
 * their last column, while character ranges leave their end out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "selection/cells.hpp"
#include "selection/flow.hpp"
#include "ui/selection/gesture.hpp"
#include "ui/selection/region.hpp"
#include "ui/selection/table.hpp"
#include "tui/buffer.hpp"

namespace qarv::selection {
namespace {

using namespace std::chrono_literals;
using tui::Rect;

// Draws one string per screen row from column 0; the height is the number of rows, and cells past
// the end of a string stay blank.
tui::Buffer frame(const std::vector<std::string>& rows, std::uint16_t width = 20) {
    tui::Buffer buf(Rect(0, 0, width, static_cast<std::uint16_t>(rows.size())));
    for (std::size_t y = 0; y < rows.size(); ++y) buf.set_string(0, static_cast<std::uint16_t>(y), rows[y], {});
    return buf;
}

std::string text_of(const tui::Buffer& buf, const std::vector<ui::selection::Span>& spans) { return ui::selection::region::extract(buf, spans); }

TEST(ClickChain, CountsConsecutivePressesOnOneCell) {
    struct Press {
        int ms;
        std::uint16_t column;
        std::uint16_t row;
        std::uint8_t mode;
    };
    struct Case {
        const char* name;
        std::optional<ui::selection::gesture::Clock::duration> limit;
        std::vector<Press> presses;
    };
    // The mode is the number of earlier presses in the run. A fourth press starts over even inside
    // the window, which is why 1200 gives 0 and 1300 gives 1. The window includes its limit: a gap
    // of exactly 500 ms still counts, while 501 ms, from 500 to 1001, restarts.
    const std::vector<Case> cases = {
        {"single double triple, then single again", 500ms, {{0, 3, 3, 0}, {400, 3, 3, 1}, {800, 3, 3, 2}, {1200, 3, 3, 0}, {1300, 3, 3, 1}}},
        {"a neighbouring cell restarts", 500ms, {{0, 3, 3, 0}, {100, 4, 3, 0}, {200, 4, 3, 1}, {300, 4, 4, 0}}},
        {"the window runs between presses", 500ms, {{0, 1, 1, 0}, {500, 1, 1, 1}, {1001, 1, 1, 0}}},
        {"the clock going back counts as no time", 500ms, {{1000, 1, 1, 0}, {400, 1, 1, 1}}},
        {"replay runs have no limit", std::nullopt, {{0, 1, 1, 0}, {60000, 1, 1, 1}, {120000, 1, 1, 2}}},
    };
    for (const auto& c : cases) {
        // The chain remembers the last press, so each case needs a fresh one.
        ui::selection::gesture::ClickChain chain;
        const auto t0 = ui::selection::gesture::Clock::time_point{} + 1h;
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            const auto& p = c.presses[i];
            EXPECT_EQ(chain.press(t0 + std::chrono::milliseconds(p.ms), p.column, p.row, c.limit), p.mode)
                << c.name << ", press " << i;
        }
    }
}

TEST(Cells, WordsAreLettersDigitsAndUnderscoreAndStopAtWideHalves) {
    // The second literal is split because a hex escape takes in every hex digit that follows, and
    // "ab" would become part of the last byte. On screen the two wide characters fill columns 0 to
    // 3, so "ab" starts at column 4.
    const auto buf = frame({"foo_bar9 baz.qux", "\xE6\xBC\xA2\xE5\xAD\x97" "ab cd"});
    struct Case {
        std::uint16_t column;
        std::uint16_t row;
        std::uint16_t start;
        std::uint16_t end;
    };
    // From a cell that is not part of a word, the start still reaches back over the word to its
    // left while the end stays put. The "." at column 12 therefore gives 9 to 12, which is "baz.".
    const std::vector<Case> cases = {
        {4, 0, 0, 7},    // inside foo_bar9
        {8, 0, 0, 8},    // the space after a word: the word and the space
        {12, 0, 9, 12},  // "." ends a word
        {13, 0, 13, 15},
        {4, 1, 4, 5},  // "ab" after two wide characters: their empty halves are no word
        {0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cells::word_start(buf, c.column, 0, c.row), c.start) << c.column << "," << c.row;
        EXPECT_EQ(cells::word_end(buf, c.column, 19, c.row), c.end) << c.column << "," << c.row;
    }
    // The word starts at column 0, but the search may not go below column 3.
    EXPECT_EQ(cells::word_start(buf, 6, 3, 0), 3);  // bounded below
    EXPECT_EQ(cells::word_end(buf, 1, 2, 0), 2);    // bounded above
    EXPECT_TRUE(cells::is_blank(buf, 1, 1));       // a wide character's right half
    EXPECT_TRUE(cells::is_blank(buf, 30, 0));      // outside
}

TEST(Flow, ResolvesGuttersRulesBlankRowsAndSnapping) {
    const auto buf = frame({
        "\xE2\x8E\xA2 alpha beta",   // 0: gutter, space, text
        "\xE2\x8E\xA2gamma",         // 1: the glyph touches text: not a gutter
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80",  // 2: a rule line
        "",                          // 3: blank
        "    indented line  ",       // 4
        "> \xE2\x8E\xA2 nested",     // 5: two gutters
    });
    const Rect area(0, 0, 20, 6);
    struct Case {
        const char* name;
        ui::selection::Point anchor;
        ui::selection::Point head;
        std::uint8_t mode;
        bool strip;
        bool keep_blank;
        std::string text;
    };
    // Points are column, then row. In the rule-line case row 1 keeps its glyph, row 2 adds
    // nothing, row 3 adds an empty line, and row 4 loses two of its four leading spaces and its
    // trailing ones. The triple click on that same row drops all the leading spaces even with
    // stripping off. In the reversed case columns 2 to 6 are taken with both ends included, giving
    // "alpha".
    const std::vector<Case> cases = {
        {"gutter and space are stripped", {0, 0}, {19, 0}, 0, true, true, "alpha beta"},
        {"a glyph followed by text stays", {0, 1}, {19, 1}, 0, true, true, "\xE2\x8E\xA2gamma"},
        {"without stripping the gutter is copied", {0, 0}, {19, 0}, 0, false, true, "\xE2\x8E\xA2 alpha beta"},
        // Indentation past the gutter columns is kept.
        {"rule lines give nothing, blank lines an empty line", {0, 1}, {19, 4}, 0, true, true,
         "\xE2\x8E\xA2gamma\n\n  indented line"},
        {"blank rows are not painted", {0, 2}, {19, 3}, 0, true, false, ""},
        {"triple click on an indented line", {6, 4}, {6, 4}, 2, false, false, "indented line"},
        {"double click takes the word", {10, 0}, {10, 0}, 1, true, false, "beta"},
        {"gutters after gutters", {0, 5}, {19, 5}, 0, true, true, "nested"},
        {"reversed ends are ordered", {6, 0}, {2, 0}, 0, true, false, "alpha"},
    };
    for (const auto& c : cases) {
        flow::Selection sel{c.anchor, c.head, 0, false, c.strip};
        const auto spans = flow::resolve(sel, c.mode, buf, area, {}, c.keep_blank);
        EXPECT_EQ(text_of(buf, spans), c.text) << c.name;
    }
}

TEST(Flow, EndExclusiveOriginAndHoles) {
    const auto buf = frame({"xx", "alpha beta gamma", "second row"});
    const Rect area(0, 1, 20, 2);  // row 0 is outside the area
    // Document row = screen row - origin: with origin 1 document row 0 is screen row 1.
    flow::Selection sel{{0, 0}, {10, 0}, 1, true, false};
    // Document row 0 is screen row 1, and the excluded head leaves columns 0 to 9, which is "alpha
    // beta".
    EXPECT_EQ(text_of(buf, flow::resolve(sel, 0, buf, area, {}, false)), "alpha beta");
    sel.end_exclusive = false;
    // Column 10 now belongs to the selection, but it holds a space, and trailing blanks are not
    // copied.
    EXPECT_EQ(text_of(buf, flow::resolve(sel, 0, buf, area, {}, false)), "alpha beta");
    sel.head = {5, 0};
    sel.end_exclusive = true;
    EXPECT_EQ(text_of(buf, flow::resolve(sel, 0, buf, area, {}, false)), "alpha");
    // Rows outside the area are not resolved.
    sel = flow::Selection{{0, -1}, {5, 1}, 1, false, false};
    // The anchor's document row -1 falls on screen row 0, outside the area, so the text begins
    // with the whole of the next row. The last row ends at column 5 inclusive, giving "second".
    EXPECT_EQ(text_of(buf, flow::resolve(sel, 0, buf, area, {}, false)), "alpha beta gamma\nsecond");

    const std::vector<ui::selection::Span> spans = {{1, 0, 15}, {2, 0, 9}};
    const std::vector<ui::selection::region::Hole> holes = {{1, 5, 5}, {1, 0, 1}, {2, 0, 9}};
    // Holes need not be sorted. On row 1 they remove columns 0, 1 and 5, leaving 2 to 4 and 6 to
    // 15; on row 2 the hole covers the whole span, so nothing remains.
    EXPECT_EQ(ui::selection::region::split(spans, holes), (std::vector<ui::selection::Span>{{1, 2, 4}, {1, 6, 15}}));
    // Two pieces of the same row are joined without a line break: "pha" and "beta gamma".
    EXPECT_EQ(ui::selection::region::extract(buf, ui::selection::region::split(spans, holes)), "phabeta gamma");
}

TEST(Region, ScrollbarColumnAndHoles) {
    ui::selection::region::Region r;
    r.area = Rect(0, 0, 10, 10);
    r.content = Rect(0, 2, 10, 5);
    r.scrollbar = true;
    r.holes = {{3, 2, 4}};
    struct Case {
        ui::selection::region::ScrollTarget scroll;
        std::uint16_t column;
        std::uint16_t row;
        bool selectable;
    };
    // The bar sits in column 9, the last of the area. With TrustBody it blocks only the content's
    // rows, 2 to 6, so row 8 is selectable; with the other targets listed here it blocks rows
    // outside the content too. The hole covers columns 2 to 4 of row 3, and column 10 lies outside
    // the area.
    const std::vector<Case> cases = {
        {ui::selection::region::ScrollTarget::Transcript, 9, 0, false},  // the whole bar column
        {ui::selection::region::ScrollTarget::None, 9, 8, false},
        {ui::selection::region::ScrollTarget::TrustBody, 9, 3, false},  // the body's bar rows
        {ui::selection::region::ScrollTarget::TrustBody, 9, 8, true},   // below the body
        {ui::selection::region::ScrollTarget::Transcript, 3, 3, false},  // a hole
        {ui::selection::region::ScrollTarget::Transcript, 5, 3, true},
        {ui::selection::region::ScrollTarget::Transcript, 10, 3, false},
    };
    for (const auto& c : cases) {
        r.scroll = c.scroll;
        EXPECT_EQ(r.selectable(c.column, c.row), c.selectable) << c.column << "," << c.row;
    }
}

TEST(TableCells, RangesPerModeAndScreenSpans) {
    auto text = std::make_shared<const std::u32string>(U"foo bar_1 baz");
    ui::selection::table::TableCellHit hit;
    hit.key = {"m1", 0, 1, 2};
    hit.text = text;
    hit.area = {4, 10, 7, 2};
    // "foo bar" on document row 10 from column 4, "_1 baz" on row 11.
    hit.spans = {{0, 7, 10, 4, 11}, {7, 13, 11, 4, 10}};
    const std::vector<ui::selection::table::TableCellHit> hits = {hit};

    // Column 9 is five cells right of the span's first column 4, so it hits character 5.
    auto sel = ui::selection::table::selection_at(hits, 0, 9, 10);  // on "a" of "bar"
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->anchor, 5u);
    EXPECT_FALSE(ui::selection::table::selection_at(hits, 0, 3, 10));
    EXPECT_FALSE(ui::selection::table::selection_at(hits, 20, 9, 10));  // above the document

    struct Case {
        std::size_t anchor;
        std::size_t head;
        std::uint8_t mode;
        ui::selection::table::CharRange range;
    };
    // Ranges are half-open and their ends are put in order: 8 and 2 give 2 to 9, which includes
    // character 8. Word mode on the space at 3 takes the word before it as well, as in the screen
    // cells.
    const std::vector<Case> cases = {
        {5, 5, 0, {5, 6}},
        {8, 2, 0, {2, 9}},
        {5, 5, 1, {4, 9}},   // "bar_1"
        {3, 3, 1, {0, 4}},   // the space after "foo"
        {5, 5, 2, {0, 13}},
        {40, 40, 0, {12, 13}},  // limited to the last character
    };
    for (const auto& c : cases) {
        ui::selection::table::TableCellSelection s{hit.key, text, c.anchor, c.head};
        EXPECT_EQ(s.range(c.mode), c.range) << c.anchor << "-" << c.head << " mode " << int(c.mode);
    }
    // With no last character to limit the indexes to, the range must come out empty.
    ui::selection::table::TableCellSelection empty{hit.key, std::make_shared<const std::u32string>(), 0, 0};
    EXPECT_EQ(empty.range(0), (ui::selection::table::CharRange{0, 0}));

    // The word is characters 4 to 8 and wraps after character 6: three characters at columns 8 to
    // 10 of row 10, two at columns 4 and 5 of row 11.
    ui::selection::table::TableCellSelection word{hit.key, text, 5, 5};
    EXPECT_EQ(word.selected_text(1), "bar_1");
    // Across both rows of the cell; outside the area nothing.
    EXPECT_EQ(ui::selection::table::screen_spans(hits, 0, word, 1, Rect(0, 0, 40, 40)),
              (std::vector<ui::selection::Span>{{10, 8, 10}, {11, 4, 5}}));
    // This area keeps only row 11 from column 9 on, and the word's part on that row ends at column
    // 5.
    EXPECT_EQ(ui::selection::table::screen_spans(hits, 0, word, 1, Rect(9, 11, 40, 1)), (std::vector<ui::selection::Span>{}));
    // The head, character 5, is on document row 10, and origin 2 moves that to screen row 12.
    EXPECT_EQ(ui::selection::table::head_screen_row(hits, 2, word), 12);
    // Column 30 is past the end of the row, so the head stops at the last character, 12. The call
    // changes the selection and returns the document row it reached.
    EXPECT_EQ(ui::selection::table::drag_to_document_point(hits, 0, word, 30, 11), 11);
    EXPECT_EQ(word.head, 12u);
    EXPECT_EQ(ui::selection::table::drag_to_document_point(hits, 0, word, 0, 3), 10);  // above the cell: its start
    EXPECT_EQ(word.head, 0u);
}

}  // namespace
}  // namespace qarv::selection
