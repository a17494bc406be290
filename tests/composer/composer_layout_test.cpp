#include "composer/composer_layout.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qarv::composer_layout {
namespace {

// A box width whose content width (less "> " and the cursor column) is `content`.
std::uint16_t box(std::uint16_t content) { return static_cast<std::uint16_t>(content + 3); }

TEST(ComposerLayout, WordWrapEdges) {
    struct Case {
        std::string text;
        std::uint16_t content;
        std::vector<RowRange> rows;
    };
    const std::string wide = "\u4e2d";  // 2 cells
    const std::vector<Case> cases = {
        {"", 10, {{0, 0, 0}}},
        {"a\n", 10, {{0, 1, 0}, {2, 2, 0}}},
        {"abcdefghij", 4, {{0, 4, 0}, {4, 8, 4}, {8, 10, 8}}},
        {"hello world", 8, {{0, 5, 0}, {6, 11, 6}}},
        {"ab    cd", 4, {{0, 2, 0}, {5, 8, 5}}},  // two swallowed, one dropped, one leads
        {"hello world", 11, {{0, 11, 0}}},
        {"hello world  ", 11, {{0, 11, 0}, {12, 13, 12}}},
        {"ab          ", 4, {{0, 2, 0}, {5, 9, 5}, {10, 12, 10}}},
        {"a" + wide + "b", 1, {{0, 1, 0}, {4, 5, 3}}},  // too wide to place
        {"\tx", 10, {{0, 2, 0}}},
        {"abc\tdef", 5, {{0, 3, 0}, {4, 7, 4}}},        // the tab (one cell at column 3) is swallowed
        {"a\n\nb", 10, {{0, 1, 0}, {2, 2, 0}, {3, 4, 0}}},
        {"x\x1b[31my", 12, {{0, 7, 0}}},                 // ESC takes the six cells of "\u{1b}"
        {"x\x1b[31my", 10, {{0, 5, 0}, {5, 7, 10}}},
    };
    for (const auto& c : cases) {
        ComposerLayout layout(c.text, "> ", 0, box(c.content));
        EXPECT_EQ(layout.ranges(), c.rows) << c.text << " at " << c.content;
    }
}

// The rows of the text laid out last are reused: another width, or the same
// string changed in place (same length), is laid out anew, as the wrap of the
// line on its own gives.
TEST(ComposerLayout, ReusedRowsFollowTheTextAndTheWidth) {
    std::string text = "aaaa bbbb cccc";
    struct Step {
        std::size_t at;  // the byte changed to 'x' before laying out (npos: none)
        std::uint16_t content;
    };
    const std::vector<Step> steps = {{std::string::npos, 4}, {std::string::npos, 4}, {std::string::npos, 9},
                                     {std::string::npos, 4}, {4, 4}, {9, 4}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].at != std::string::npos) text[steps[i].at] = 'x';
        EXPECT_EQ(ComposerLayout(text, "> ", 0, box(steps[i].content)).ranges(),
                  wrapped_ranges(text, steps[i].content))
            << "step " << i << ": " << text;
    }
    EXPECT_NE(wrapped_ranges("aaaa bbbb cccc", 4), wrapped_ranges("aaaaxbbbb cccc", 4));
}

TEST(ComposerLayout, PositionsAndOffsets) {
    ComposerLayout one("a\n", "> ", 0, box(10));
    EXPECT_EQ(visual_position(one.ranges(), "a\n", 1), (Position{0, 1}));
    EXPECT_EQ(visual_position(one.ranges(), "a\n", 2), (Position{1, 0}));

    const std::string hw = "hello world";
    ComposerLayout words(hw, "> ", 5, box(8));
    EXPECT_EQ(visual_position(words.ranges(), hw, 5), (Position{0, 5}));  // the swallowed space
    EXPECT_EQ(visual_position(words.ranges(), hw, 6), (Position{1, 0}));  // a row start is that row's
    EXPECT_EQ(words.offset_at(1, 2), 8u);
    EXPECT_EQ(words.offset_at(0, 99), 4u);   // soft wrap: the last unit's start
    EXPECT_EQ(words.offset_at(1, 99), 11u);  // end of the hard line: after the last character
    EXPECT_EQ(words.offset_at(7, 0), 6u);    // past the rows: the last row

    const std::string tabs = "abcdefg\tx";  // wraps after "abcdef"; the tab stands at column 7
    ComposerLayout t(tabs, "> ", tabs.size(), box(6));
    ASSERT_EQ(t.row_count(), 2u);
    EXPECT_EQ(t.row_at(1).column, 6u);
    EXPECT_EQ(t.row_at(1).shown(0, 99), "g x");
    EXPECT_EQ(visual_position(t.ranges(), tabs, tabs.size()), (Position{1, 3}));
}

TEST(ComposerLayout, OffsetAtInvertsVisualPositionAtRowStarts) {
    std::mt19937 rng(7);
    const std::vector<std::string> pieces = {"a", "bc", " ", "  ", "\n", "\t", "\u4e2d", "e\u0301", "\U0001F469\u200D\U0001F4BB", "word"};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        const auto width = static_cast<std::uint16_t>(1 + rng() % 40);
        ComposerLayout layout(text, "> ", 0, box(width));
        for (const auto& r : layout.ranges()) {
            const auto p = visual_position(layout.ranges(), text, r.start);
            EXPECT_EQ(layout.offset_at(p.row, p.column), r.start) << text << " width " << width;
        }
        ComposerLayout hard = ComposerLayout::hard_wrapped(text, 0, width);
        for (const auto& r : hard.ranges()) {
            const auto p = visual_position(hard.ranges(), text, r.start);
            EXPECT_EQ(hard.offset_at(p.row, p.column), r.start) << text << " hard width " << width;
        }
    }
}

TEST(ComposerLayout, VerticalMovesAndPaging) {
    // Rows: "abcdef" "gh" (soft), then "ijklmn", "x".
    const std::string text = "abcdef gh\nijklmn\nx";
    auto at = [&](std::size_t cursor) { return ComposerLayout(text, "> ", cursor, box(6)); };
    ASSERT_EQ(at(0).row_count(), 4u);
    EXPECT_EQ(at(2).vertical_offset(false), std::nullopt);
    EXPECT_EQ(at(17).vertical_offset(true), std::nullopt);
    EXPECT_EQ(at(6).vertical_offset(true), 9u);    // end of a long row onto "gh", which ends its line
    EXPECT_EQ(at(15).vertical_offset(false), 9u);  // column 5 on "gh": after its last character
    EXPECT_EQ(at(1).vertical_offset(true), 8u);
    const std::string soft = "abcdef gh ijklmn";   // "abcdef", "gh", "ijklmn": "gh" ends at a soft wrap
    ComposerLayout s(soft, "> ", 16, box(6));
    ASSERT_EQ(s.row_count(), 3u);
    EXPECT_EQ(s.vertical_offset(false), 8u);       // the start of "gh"'s last grapheme

    EXPECT_EQ(at(1).page_cursor(2, true), 8u);     // box height 2 or less: one row
    EXPECT_EQ(at(1).page_cursor(4, true), 11u);    // two text rows
    EXPECT_EQ(at(1).page_cursor(40, true), 18u);   // clamped to the last row
    EXPECT_EQ(at(17).page_cursor(4, false), 7u);
    EXPECT_EQ(at(17).page_cursor(40, false), 0u);
}

TEST(ComposerLayout, CaretAndScroll) {
    const std::string text = "a\nb\nc\nd\ne";
    ComposerLayout l(text, "> ", 8, box(10));
    EXPECT_EQ(l.caret_row(), 4u);
    EXPECT_EQ(l.caret_in(l.row_at(4)), 0u);
    EXPECT_EQ(l.caret_in(l.row_at(3)), std::nullopt);
    EXPECT_EQ(l.scroll(3), 2u);
    EXPECT_EQ(l.scroll(10), 0u);
    EXPECT_EQ(l.scroll(0), 4u);
}

TEST(ComposerLayout, HardWrapped) {
    EXPECT_EQ(ComposerLayout::hard_wrapped("abcdefg", 0, 3).ranges(),
              (std::vector<RowRange>{{0, 3, 0}, {3, 6, 3}, {6, 7, 6}}));
    // The cursor after a full row re-wraps one narrower so its cell shows.
    EXPECT_EQ(ComposerLayout::hard_wrapped("abcde", 5, 5).ranges(), (std::vector<RowRange>{{0, 4, 0}, {4, 5, 4}}));
    EXPECT_EQ(ComposerLayout::hard_wrapped("abcde", 2, 5).ranges(), (std::vector<RowRange>{{0, 5, 0}}));
    EXPECT_EQ(ComposerLayout::hard_wrapped("a", 1, 1).ranges(), (std::vector<RowRange>{{0, 1, 0}}));
    EXPECT_EQ(ComposerLayout::hard_wrapped("", 0, 0).ranges(), (std::vector<RowRange>{{0, 0, 0}}));
    // A tab's width follows the column over the whole hard line.
    EXPECT_EQ(ComposerLayout::hard_wrapped("abc\tx", 0, 4).ranges(), (std::vector<RowRange>{{0, 4, 0}, {4, 5, 4}}));
    EXPECT_EQ(ComposerLayout::hard_wrapped("\u4e2d\u4e2d", 0, 1).ranges(),
              (std::vector<RowRange>{{0, 3, 0}, {3, 6, 2}}));  // too wide: a row of its own
}

TEST(ComposerLayout, ContentWidth) {
    EXPECT_EQ(content_width(80, "> "), 77);
    EXPECT_EQ(content_width(3, "> "), 1);
    EXPECT_EQ(content_width(0, "> "), 1);
    EXPECT_EQ(content_width(10, "\u28cb "), 7);
}

}  // namespace
}  // namespace qarv::composer_layout
