/*
 * Checks the arithmetic of a scrolled view whose offset counts rows up from the bottom, so 0 means
 * following the newest content. absorb_growth and ease_scroll change the caller's offset in place,
 * and scroll_view both limits it and returns the first row to show. The remaining helpers place an
 * entry that is toggled or must be brought into view. No terminal is involved; each function gets
 * plain row numbers.
 */
#include <gtest/gtest.h>

#include "utils/scroll.hpp"

namespace {

using namespace qarv::utils::scroll;

TEST(Scroll, AbsorbGrowthKeepsScrolledRowsInPlace) {
    struct Case {
        const char* name;
        // The document's height changes from last to document, and the difference is added to both
        // offset and target.
        Row offset, target, last, document;
        Row want_offset, want_target;
    };
    // With 5 new rows an offset of 20 becomes 25, which keeps the same text on screen. One call
    // moves the view by 32767 rows up at most, so 1 becomes 32768, or by 32768 down, so 100000
    // becomes 67232.
    const Case cases[] = {
        {"following the bottom: nothing moves", 0, 0, 100, 105, 0, 0},
        {"scrolled up 20, five new rows", 20, 20, 100, 105, 25, 25},
        {"easing toward a target: both move", 12, 20, 100, 105, 17, 25},
        {"the document shrank", 20, 20, 100, 90, 10, 10},
        {"shrinking below zero clamps", 3, 5, 100, 80, 0, 0},
        {"rows past 65535 are kept", 65530, 65530, 0, 100, 65630, 65630},
        {"growth past the largest row clamps", kMaxRow - 5, kMaxRow - 5, 0, 100, kMaxRow, kMaxRow},
        {"growth moves the view by at most 32767 rows", 1, 1, 0, 200000, 32768, 32768},
        {"shrinking by more than 32768 rows moves it by 32768", 100000, 100000, 200000, 0, 67232, 67232},
    };
    for (const auto& c : cases) {
        Row offset = c.offset, target = c.target;
        absorb_growth(offset, target, c.last, c.document);
        EXPECT_EQ(offset, c.want_offset) << c.name;
        EXPECT_EQ(target, c.want_target) << c.name;
    }
}

TEST(Scroll, ScrollViewAndOffsetAt) {
    struct Case {
        Row offset, document;
        std::uint16_t height;
        Row want_top, want_offset;
    };
    // The first row is document - height - offset: 50 - 10 - 15 = 25. An offset of 90 is cut to 50
    // - 10 = 40 and shows row 0. The 270000-row cases fail if rows are squeezed into 16 bits.
    const Case cases[] = {
        {0, 50, 10, 40, 0},   // at the bottom
        {15, 50, 10, 25, 15},
        {90, 50, 10, 0, 40},  // held to D - H
        {7, 10, 10, 0, 0},    // fits: back to 0
        {7, 3, 10, 0, 0},
        {0, 270000, 30, 269970, 0},  // a long session's bottom is reachable
        {300000, 270000, 30, 0, 269970},
    };
    for (const auto& c : cases) {
        Row offset = c.offset;
        EXPECT_EQ(scroll_view(offset, c.document, c.height), c.want_top) << c.offset << "/" << c.document;
        EXPECT_EQ(offset, c.want_offset);
    }
    // The reverse of scroll_view: first row 25 gives 50 - 10 - 25 = 15. Rows outside the document
    // are held to its ends, so -4 gives 40 and 99 gives 0.
    EXPECT_EQ(offset_at(25, 50, 10), 15);
    EXPECT_EQ(offset_at(-4, 50, 10), 40);
    EXPECT_EQ(offset_at(99, 50, 10), 0);
    EXPECT_EQ(offset_at(3, 8, 10), 0);  // nothing to scroll
}

TEST(Scroll, EaseStepsAreThreeTenthsRoundedAtLeastOne) {
    struct Case {
        Row offset, target, want;
    };
    // From 0 to 65535 the step is 19660.5, rounded to 19661. At a distance of 1 the 0.3 would
    // round to 0, and the minimum of one row is what still reaches the target.
    const Case cases[] = {
        {0, 10, 3}, {10, 0, 7}, {0, 5, 2},  // 1.5 rounds away from zero
        {0, 1, 1},  {1, 0, 0},  {0, 2, 1},  // 0.6 rounds to 1
        {4, 4, 4},  {0, 65535, 19661}, {0, 1000000, 300000},
    };
    for (const auto& c : cases) {
        Row offset = c.offset;
        ease_scroll(offset, c.target);
        EXPECT_EQ(offset, c.want) << c.offset << " -> " << c.target;
    }
    Row offset = 0;
    int frames = 0;
    // The frame limit turns an animation that stalls into a failed check instead of an endless
    // loop.
    while (offset != 40 && frames < 100) {
        ease_scroll(offset, 40);
        ++frames;
    }
    EXPECT_EQ(offset, 40) << "reaches the target without overshooting";
}

TEST(Scroll, AnchoredRowAndReveal) {
    // The entry was recorded at row -5, above the viewport, with a height of 8.
    ScrollAnchor a{std::string("x"), 3, -5, 8, 2, true};
    EXPECT_EQ(anchored_row(a, 1, 8), -5) << "same height: the recorded offset";
    EXPECT_EQ(anchored_row(a, 1, 20), 1) << "content above the viewport and height changed: the clicked row";
    a.offset = 4;
    EXPECT_EQ(anchored_row(a, 1, 20), 4) << "content on screen keeps its offset";

    // D 100, H 10: entry top at 50, first row 45.
    EXPECT_EQ(reveal(45, 50, 58, 100, 10), 48) << "down just far enough to show the bottom";
    // Showing the bottom at 80 would need first row 70, which hides the entry's top at 50, so the
    // top wins. In the check above, 58 - 10 = 48 stays below that limit.
    EXPECT_EQ(reveal(45, 50, 80, 100, 10), 50) << "never past the entry's first row";
    EXPECT_EQ(reveal(45, 50, 53, 100, 10), 45) << "already shown";
    // The entry's top at 95 cannot become the first row, because the last possible one is 100 - 10
    // = 90.
    EXPECT_EQ(reveal(120, 95, 100, 100, 10), 90) << "held to D - H";
}

TEST(Scroll, BulkToggleAnchorsTheFirstVisibleEntryOnlyWhileScrolledUp) {
    // Entry 4 starts two rows above the screen and still counts as the first visible one; its
    // index, offset and height go into the anchor. At offset 0 the view follows the bottom and
    // needs no anchor.
    const std::vector<VisibleEntry> visible{{4, -2, 6}, {5, 4, 3}};
    EXPECT_EQ(bulk_toggle_anchor(3, visible), (ScrollAnchor{std::nullopt, 4, -2, 6, 0, false}));
    EXPECT_EQ(bulk_toggle_anchor(0, visible), std::nullopt);
    EXPECT_EQ(bulk_toggle_anchor(3, {}), std::nullopt);
}

}  // namespace
