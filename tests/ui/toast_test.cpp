/*
 * Covers the toast queue, the drawing of stacked toasts above an anchor row, and the one-line copy
 * notice. A toast's lifetime starts when draw first handles it, not when it is queued, so draw
 * lays out the boxes, removes what has expired and clears the selection of a removed toast. Time
 * points passed in stand for the passing of time, so no test waits.
 */
#include "ui/toast/toast.hpp"

#include <gtest/gtest.h>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
using namespace std::chrono_literals;
using tui::Rect;
using ui::toast::ToastLevel;
using ui::toast::ToastQueue;

TEST(Toast, OverflowDropsOldestAndCountsThemOnTheNewest) {
    ToastQueue q;
    // The queue holds 64, so the 65th toast pushes out the first.
    for (int i = 1; i <= 65; ++i) q.show("toast " + std::to_string(i), ToastLevel::Info, 5);
    ASSERT_EQ(q.toasts().size(), 64u);
    EXPECT_EQ(q.toasts().front().text, "toast 2");
    EXPECT_EQ(q.toasts().back().text, "toast 65");
    EXPECT_EQ(q.toasts().back().omitted, 1u);
    for (int i = 66; i <= 70; ++i) q.show("toast " + std::to_string(i), ToastLevel::Info, 5);
    // The count moves along to the new last toast: 1 carried over plus 5 more dropped makes 6.
    EXPECT_EQ(q.toasts().back().omitted, 6u);
    for (std::size_t i = 0; i + 1 < q.toasts().size(); ++i) EXPECT_EQ(q.toasts()[i].omitted, 0u);
}

TEST(Toast, BoxSnapshotAndRectangles) {
    ui::theme::registry::set_active_index(11);
    ToastQueue q;
    q.show("first", ToastLevel::Warning, 5);
    q.show("build failed: linker error in module", ToastLevel::Error, 5);
    q.toasts().back().omitted = 3;
    const Rect frame(0, 0, 30, 12);
    tui::Buffer buf(frame);
    ui::mouse::Regions regions;
    std::vector<ui::toast::ToastRect> rects;
    std::optional<std::uint64_t> selected = 0;  // the first toast holds a selection
    const auto now = ui::toast::Clock::now();
    ui::toast::draw(q, rects, selected, regions, buf, frame, Rect(0, 11, 30, 1), now);
    // Inner 28 columns, 25 of text, box from column 0.
    const std::vector<std::string> want = {
        "",
        "",
        "▌",
        "▌ first",
        "▌",
        "▌",
        "▌ build failed: linker",
        "▌ error in module",
        "▌ 3 earlier notifications",
        "▌ omitted",
        "▌",
    };
    // Boxes stack upward from anchor row 11, newest lowest. The error box has 4 text rows and 2
    // padding rows and fills 5 to 10; the warning box needs 3 and fills 2 to 4.
    for (std::size_t y = 0; y < want.size(); ++y) EXPECT_EQ(test::row_text(buf, y), want[y]) << y;
    EXPECT_EQ(buf.cell(0, 6)->fg, ui::theme::error());
    EXPECT_EQ(buf.cell(0, 3)->fg, ui::theme::warning());
    EXPECT_EQ(buf.cell(5, 6)->bg, ui::theme::registry::toast_background());
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (ui::toast::ToastRect{0, Rect(2, 3, 25, 1)}));
    // The rectangle covers the text alone, right of the bar and a blank, and includes the two rows
    // of the omission note.
    EXPECT_EQ(rects[1], (ui::toast::ToastRect{1, Rect(2, 6, 25, 4)}));
    EXPECT_EQ(selected, 0u);

    // After its lifetime the newest disappears; the older one then draws lower
    // and keeps the expiry it took when first drawn.
    ui::toast::draw(q, rects, selected, regions, buf, frame, Rect(0, 11, 30, 1), now + 5s);
    // Both toasts were first drawn at now with 5 seconds to live, so both end at exactly now + 5s:
    // the limit itself counts as expired.
    EXPECT_TRUE(q.toasts().empty());
    EXPECT_TRUE(rects.empty());
    EXPECT_FALSE(selected.has_value());
}

TEST(Toast, WidthLimitsAndExpiryOfHiddenToasts) {
    struct Case {
        std::uint16_t width;
        bool drawn;
        std::uint16_t x, text_w;
    };
    // Text gets the width less 5 columns, from 7 up to 56. At 200 the box is 56 + 3 = 59 wide and
    // ends 2 columns before the edge: 200 − 2 − 59 = 139.
    const Case cases[] = {{11, false, 0, 0}, {12, true, 0, 7}, {200, true, 139, 56}};
    for (const auto& c : cases) {
        ToastQueue q;
        q.show("hi", ToastLevel::Info, 2);
        const Rect frame(0, 0, c.width, 10);
        tui::Buffer buf(frame);
        ui::mouse::Regions regions;
        std::vector<ui::toast::ToastRect> rects;
        std::optional<std::uint64_t> selected;
        ui::toast::draw(q, rects, selected, regions, buf, frame, Rect(0, 9, c.width, 0));
        // Set even at width 11, where nothing is drawn, so a toast that finds no room still runs
        // out.
        EXPECT_TRUE(q.toasts().back().expires_at.has_value()) << c.width;
        ASSERT_EQ(rects.size(), c.drawn ? 1u : 0u) << c.width;
        if (c.drawn) {
            EXPECT_EQ(rects[0].rect, Rect(c.x + 2, 7, c.text_w, 1)) << c.width;
        }
    }

    // Anchor row 5 and a newest toast of 6 rows: nothing drawn, only the newest
    // starts its lifetime.
    ToastQueue q;
    q.show("old", ToastLevel::Info, 5);
    q.show("a\nb\nc\nd", ToastLevel::Info, 5);
    const Rect frame(0, 0, 40, 10);
    tui::Buffer buf(frame);
    ui::mouse::Regions regions;
    std::vector<ui::toast::ToastRect> rects;
    std::optional<std::uint64_t> selected;
    ui::toast::draw(q, rects, selected, regions, buf, frame, Rect(0, 5, 40, 1));
    EXPECT_TRUE(rects.empty());
    EXPECT_TRUE(q.toasts().back().expires_at.has_value());
    // The old toast would need only 3 of the 5 free rows, but it does not take the place of the
    // newest, so its time has not begun.
    EXPECT_FALSE(q.toasts().front().expires_at.has_value());
}

TEST(Notice, WidthExpiryAndRightAlignedDraw) {
    ui::theme::registry::set_active_index(11);
    ui::notice::Notice n;
    const auto t0 = ui::notice::Clock::now();
    EXPECT_EQ(ui::notice::width(n, t0), 0);
    ui::notice::copied(n, true, t0);
    EXPECT_EQ(ui::notice::width(n, t0 + 3s), 19);
    tui::Buffer buf(Rect(0, 0, 25, 2));
    ui::notice::draw(n, buf, Rect(0, 0, 25, 2), t0 + 3s);
    EXPECT_EQ(test::row_text(buf, 1), "      Copied to clipboard");
    EXPECT_EQ(buf.cell(24, 1)->fg, ui::theme::muted());
    EXPECT_EQ(ui::notice::width(n, t0 + 4s), 0);
    // Asking for the width of an expired notice also clears its text.
    EXPECT_FALSE(n.text.has_value());

    ui::notice::copied(n, false, t0);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(n.text->rfind("Copied · if paste fails", 0), 0u);
    // Given fewer columns than it is wide, the notice is cut with "…".
    tui::Buffer narrow(Rect(0, 0, 12, 2));
    ui::notice::draw(n, narrow, Rect(0, 0, 12, 2), t0);
    EXPECT_EQ(test::row_text(narrow, 1), "Copied · if…");
}

}  // namespace
