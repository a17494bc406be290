/*
 * Checks how a length is divided among constraints and how the resulting sizes become rectangles.
 * The table calls solve_sizes() directly with plain numbers; the split test then goes through
 * Layout, which adds positions, and the last test covers the Rect arithmetic on its own, including
 * its limits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tui/layout.hpp"

namespace qarv::tui {
namespace {

// Sizes holds one entry per constraint, in the same order, including those that end up with 0.
struct SizeCase {
    const char* name;
    std::vector<Constraint> constraints;
    std::uint16_t total;
    std::vector<std::uint16_t> sizes;
};

TEST(Layout, SizesAtNormalAndTooSmallAreas) {
    // The main screen: transcript, loading row, popup, todo row, composer,
    // subagent list, bottom bar.
    std::vector<Constraint> main = {Min(1), Length(2), Length(0), Length(1), Length(5), Length(0), Length(1)};
    // The loading row: narrator, indicator, notice, gap, feedback bar.
    std::vector<Constraint> loading = {Length(32), Fill(1), Length(10), Length(1), Length(8)};
    // A modal screen: transcript, loading row, todo row, panel, bottom bar.
    std::vector<Constraint> modal = {Min(1), Length(3), Length(1), Length(6), Length(1)};
    // With room to spare, Min and Fill take what is left: 30 rows less 9 of fixed lengths gives
    // the transcript 21. When space is short, lengths are served in order: at 5 rows, Min keeps 1,
    // then 2, 0 and 1 are met and the composer gets the last 1 of its 5. Fills of weight 1 and 2
    // over 10 get 3 and 6, and the odd cell goes to the first, giving 4 and 6.
    const SizeCase cases[] = {
        {"main screen", main, 30, {21, 2, 0, 1, 5, 0, 1}},
        {"main screen exactly full", main, 10, {1, 2, 0, 1, 5, 0, 1}},
        {"main screen too small: cut from the last", main, 5, {1, 2, 0, 1, 1, 0, 0}},
        {"main screen of one row keeps the transcript", main, 1, {1, 0, 0, 0, 0, 0, 0}},
        {"main screen of no rows", main, 0, {0, 0, 0, 0, 0, 0, 0}},
        {"loading row", loading, 100, {32, 49, 10, 1, 8}},
        {"loading row too narrow", loading, 40, {32, 0, 8, 0, 0}},
        {"loading row narrower than the narrator", loading, 20, {20, 0, 0, 0, 0}},
        {"modal screen", modal, 24, {13, 3, 1, 6, 1}},
        {"modal screen too small", modal, 8, {1, 3, 1, 3, 0}},
        {"relative sizes with a fill", {Percentage(50), Ratio(1, 4), Max(10), Fill(1)}, 100, {50, 25, 10, 15}},
        {"ratio and percentage give way before max", {Percentage(60), Ratio(1, 2), Max(10)}, 20, {10, 0, 10}},
        {"length gives way before max and min", {Min(4), Max(4), Length(4)}, 9, {4, 4, 1}},
        {"max gives way before min", {Min(4), Max(4)}, 6, {4, 2}},
        {"fills share by weight, left-over first", {Fill(1), Fill(2)}, 10, {4, 6}},
        {"fills of weight 0 share equally", {Fill(0), Length(2), Fill(0)}, 7, {3, 2, 2}},
        {"mins share free space without a fill", {Min(2), Min(2), Length(3)}, 10, {4, 3, 3}},
        {"fixed sizes leave free space unused", {Length(2), Max(3)}, 10, {2, 3}},
        {"percent above 100 and ratio of 0 denominator", {Percentage(250), Ratio(3, 0)}, 10, {10, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(solve_sizes(c.constraints, c.total), c.sizes) << c.name;
}

TEST(Layout, SplitPlacesSegmentsInOrder) {
    // Eight rows less the fixed 3 leave 5 for Min. Each segment starts where the one before ends,
    // 4, then 4+5=9, then 9+2=11, while x and width pass through unchanged.
    auto v = Layout::vertical({Min(1), Length(2), Length(1)}).split(Rect(3, 4, 10, 8));
    EXPECT_EQ(v, (std::vector<Rect>{Rect(3, 4, 10, 5), Rect(3, 9, 10, 2), Rect(3, 11, 10, 1)}));
    auto [a, b] = Layout::horizontal({Length(4), Fill(1)}).areas<2>(Rect(1, 1, 10, 2));
    EXPECT_EQ(a, Rect(1, 1, 4, 2));
    EXPECT_EQ(b, Rect(5, 1, 6, 2));
}

TEST(Rect, EdgesAndIntersection) {
    // Coordinates are 16-bit: 65530 + 100 would run past 65535, so the width is cut to 5 and the
    // right edge cannot wrap round.
    EXPECT_EQ(Rect(65530, 0, 100, 1).width, 5);
    EXPECT_EQ(Rect(0, 0, 10, 10).intersection(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    // Rectangles that do not touch must give an empty result, not a width wrapped below zero.
    EXPECT_TRUE(Rect(0, 0, 3, 3).intersection(Rect(5, 5, 1, 1)).is_empty());
    EXPECT_EQ(Rect(0, 0, 10, 4).inset(1, 1, 1, 1), Rect(1, 1, 8, 2));
    // One column is taken from each side of a width of 1. The width must stop at 0, as an unsigned
    // subtraction would wrap to a huge value.
    EXPECT_TRUE(Rect(0, 0, 1, 4).inset(1, 0, 1, 0).is_empty());
}

}  // namespace
}  // namespace qarv::tui
