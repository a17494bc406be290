#include "ui/scrollbar.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
using tui::Modifier;
using tui::Rect;
namespace sb = ui::scrollbar::state;

// One character per track row: '#' thumb, '.' track, or the partial block.
std::string column(const tui::Buffer& buf, Rect track) {
    std::string out;
    for (std::uint16_t y = track.y; y < track.y + track.height; ++y) {
        const auto* cell = buf.cell(track.x, y);
        if (cell->symbol() != " ")
            out += "|" + std::string(cell->symbol()) + "|";
        else
            out += cell->modifier.contains(Modifier::REVERSED) ? '#' : '.';
    }
    return out;
}

TEST(Scrollbar, ThumbGeometryAndPaint) {
    ui::theme::registry::set_active_index(11);
    struct Case {
        std::uint16_t h;
        std::uint64_t total, viewport, offset;
        std::uint16_t start8, end8;
        std::string painted;
        bool registered;
    };
    const Case cases[] = {
        {20, 100, 20, 0, 0, 32, "####................", true},
        {20, 100, 20, 80, 128, 160, "................####", true},
        // A one-cell minimum thumb moving in eighths.
        {10, 1000, 10, 500, 36, 44, "....|▄||▄|....", true},
        // Everything visible: all thumb, unless the track is as tall as the content.
        {10, 5, 10, 0, 0, 160, "##########", false},
        {10, 10, 10, 0, 0, 80, "..........", false},
        {10, 0, 0, 0, 0, 80, "..........", false},
    };
    for (const auto& c : cases) {
        auto t = sb::thumb_rows(c.h, c.total, c.viewport, c.offset);
        EXPECT_EQ(t.start8, c.start8) << c.total << "/" << c.offset;
        EXPECT_EQ(t.end8, c.end8) << c.total << "/" << c.offset;
        Rect track(3, 1, 1, c.h);
        tui::Buffer buf(Rect(0, 0, 5, 25));
        ui::mouse::Regions regions;
        ui::scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::Completion, track, c.total, c.viewport, c.offset);
        EXPECT_EQ(column(buf, track), c.painted) << c.total << "/" << c.offset;
        EXPECT_EQ(regions.list().size(), c.registered ? 1u : 0u);
    }
}

TEST(Scrollbar, StoresTheBarIntoItsTargetsRegionAndKeepsTheHitArea) {
    using ui::mouse::MouseTarget;
    tui::Buffer buf(Rect(0, 0, 40, 25));
    ui::mouse::Regions regions;
    regions.register_region(Rect(0, 0, 40, 20), MouseTarget::Transcript);
    ui::scrollbar::draw_large(regions, buf, MouseTarget::Transcript, Rect(39, 0, 1, 20), 100, 20, 0);
    ui::scrollbar::draw_large(regions, buf, MouseTarget::Transcript, Rect(39, 0, 1, 20), 100, 20, 40);
    // A target without a region gets one that is the bar itself.
    ui::scrollbar::draw_large(regions, buf, MouseTarget::TodoSidebar, Rect(30, 2, 1, 10), 50, 10, 0);
    // Nothing to scroll, or no room: no bar.
    ui::scrollbar::draw_large(regions, buf, MouseTarget::Completion, Rect(20, 0, 1, 20), 20, 20, 0);
    ui::scrollbar::draw_large(regions, buf, MouseTarget::Completion, Rect(2, 0, 0, 20), 100, 20, 0);

    const auto& list = regions.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rect, Rect(0, 0, 40, 20));
    ASSERT_TRUE(list[0].scrollbar && list[0].scrollbar->geometry());
    EXPECT_EQ(list[0].scrollbar->geometry()->offset, 40u);
    EXPECT_EQ(list[0].scrollbar->geometry()->track, Rect(39, 0, 1, 20));
    EXPECT_FALSE(list[0].scrollbar->dragging());
    EXPECT_EQ(list[1].target, MouseTarget::TodoSidebar);
    EXPECT_EQ(list[1].rect, Rect(30, 2, 1, 10));
    EXPECT_TRUE(regions.scrollbar_at(39, 5));
    EXPECT_FALSE(regions.scrollbar_at(38, 5));
}

TEST(Scrollbar, DragPageAndGuards) {
    sb::State s;
    EXPECT_FALSE(s.begin_drag(0, 0));  // no geometry yet
    s.update_large(Rect(10, 0, 1, 20), 100, 20, 0);
    EXPECT_FALSE(s.begin_drag(10, 10));  // on the track, not the thumb
    EXPECT_EQ(s.track_side(10, 10), sb::TrackSide::Below);
    ASSERT_TRUE(s.begin_drag(10, 2));  // middle of the 4-row thumb
    EXPECT_EQ(s.drag_to(5), 15u);
    EXPECT_EQ(s.drag_to(60), 80u);  // clamped to the last page
    EXPECT_EQ(s.drag_to(0), 0u);
    EXPECT_EQ(s.page(true, 50), 50u);
    EXPECT_EQ(s.page(true, std::numeric_limits<std::uint64_t>::max()), 80u);
    EXPECT_EQ(s.page(false, 5), 0u);
    EXPECT_EQ(s.max_scroll_large(), 80u);

    // A zero viewport gives an infinite step: the offset stays within range.
    s.update_large(Rect(0, 0, 1, 10), 100, 0, 0);
    ASSERT_TRUE(s.begin_drag(0, 0));
    EXPECT_EQ(s.drag_to(5), 100u);
    EXPECT_EQ(s.drag_to(0), 0u);  // 0 * inf is NaN: the grab offset

    // Huge content never overflows the eighth positions.
    auto t = sb::thumb_rows(65535, std::numeric_limits<std::uint64_t>::max(), 1,
                            std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(t.start8, 65535);
    EXPECT_EQ(t.end8, 65535);
    s.clear();
    EXPECT_FALSE(s.contains(0, 0));
}

}  // namespace
