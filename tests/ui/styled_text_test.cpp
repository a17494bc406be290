/*
 * Checks flattening spans into styled characters and merging them back, cutting spans at a display
 * width, and hard wrapping them into rows. Width means terminal columns: a CJK character takes two
 * and a combining accent adds none. The cutting and wrapping tests run tables of cases and label a
 * failure with the width alone.
 */
#include "ui/styled_text.hpp"

#include <gtest/gtest.h>

namespace qarv::ui::styled_text {
namespace {

using tui::Span;
using Spans = std::vector<Span>;

const tui::Style kRed = tui::Style{}.with_fg(tui::colors::Red);
const tui::Style kBlue = tui::Style{}.with_fg(tui::colors::Blue);

TEST(StyledText, CharsAndMerge) {
    Spans spans{Span("aé", kRed), Span("b", kRed), Span("", kBlue), Span("c", kBlue)};
    auto chars = styled_chars(spans);
    EXPECT_EQ(chars, (std::vector<StyledChar>{{'a', kRed}, {U'é', kRed}, {'b', kRed}, {'c', kBlue}}));
    // Neighbours join by style, not by the span they came from, so the two red spans become one
    // and the empty blue span leaves no trace.
    EXPECT_EQ(merge(chars), (Spans{Span("aéb", kRed), Span("c", kBlue)}));
    EXPECT_EQ(merge({}), Spans{});
}

TEST(StyledText, SplitAtWidth) {
    struct {
        Spans spans;
        // At 3, "ab" uses two columns and "c" the third, so the blue span is divided and both
        // parts keep its style.
        std::size_t width;
        Spans left, right;
    } cases[] = {
        // The first grapheme is always taken.
        {{Span("abc")}, 0, {Span("a")}, {Span("bc")}},
        {{Span("ab", kRed), Span("cd", kBlue)}, 3, {Span("ab", kRed), Span("c", kBlue)}, {Span("d", kBlue)}},
        // A wide character straddling the limit goes right.
        {{Span("a中b")}, 2, {Span("a")}, {Span("中b")}},
        {{Span("abc")}, 5, {Span("abc")}, {}},
        {{}, 3, {}, {}},
        {{Span("e\u0301x")}, 1, {Span("e\u0301")}, {Span("x")}},
        {{Span("中")}, 1, {Span("中")}, {}},
    };
    for (const auto& c : cases) {
        auto [left, right] = split_at_width(c.spans, c.width);
        EXPECT_EQ(left, c.left) << c.width;
        EXPECT_EQ(right, c.right) << c.width;
    }
}

TEST(StyledText, WrapHard) {
    using Rows = std::vector<tui::Line>;
    struct {
        Spans spans;
        // A grapheme that would overflow starts the next row: at 2, "a" leaves one column and "中"
        // needs two. At 1, "中" still gets a row to itself, because a row takes at least one
        // grapheme while input remains.
        std::size_t width;
        Rows rows;
    } cases[] = {
        {{Span("abcde")}, 2, {tui::Line(Spans{Span("ab")}), tui::Line(Spans{Span("cd")}), tui::Line(Spans{Span("e")})}},
        // Width 0 counts as 1.
        {{Span("ab")}, 0, {tui::Line(Spans{Span("a")}), tui::Line(Spans{Span("b")})}},
        {{}, 4, {tui::Line(Spans{})}},
        {{Span("a中")}, 2, {tui::Line(Spans{Span("a")}), tui::Line(Spans{Span("中")})}},
        {{Span("中x")}, 1, {tui::Line(Spans{Span("中")}), tui::Line(Spans{Span("x")})}},
        {{Span("ab", kRed), Span("cd", kBlue)},
         3,
         {tui::Line(Spans{Span("ab", kRed), Span("c", kBlue)}), tui::Line(Spans{Span("d", kBlue)})}},
        {{Span("e\u0301e\u0301e\u0301")}, 2, {tui::Line(Spans{Span("e\u0301e\u0301")}), tui::Line(Spans{Span("e\u0301")})}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_hard(c.spans, c.width), c.rows) << c.width;
}

}  // namespace
}  // namespace qarv::ui::styled_text
