/*
 * Draws the subagent list into small buffers and checks the text, the colours and the state that
 * drawing leaves behind. ListState is both input and output: draw reads the rows, cursor, focus,
 * hover and scroll, and writes the offset, the area and the hit boxes that map screen lines back
 * to rows. Row 0 is the main conversation, so child i sits at row i + 1. A viewed child passed by
 * pointer adds a line on top.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/subagent_fixture.hpp"
#include "support/tui_buffer.hpp"
#include "ui/subagent_list.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::subagent_list {
namespace {

using subagents::list::ListState;
using subagents::list::PublicChildSession;
using subagents::list::RowKey;
using Status = server::proto_children::SessionStatus;

PublicChildSession panel_child(const std::string& id, const std::string& type, const std::string& name, Status status,
                               std::uint64_t context) {
    PublicChildSession c = subagents::test::child_record(id, status, 0, context);
    c.agent_type = type;
    c.name = name;
    return c;
}

// The token counts lie on both sides of 1000: 12345 is shown in thousands as "12k", 999 in full.
ListState two_children() {
    ListState l;
    l.rows = {panel_child("c1", "explore", "code-scout", Status::running, 12345),
              panel_child("c2", "code_reviewer", "Already Named", Status::idle, 999)};
    return l;
}

TEST(SubagentListDraw, MainAndTwoChildrenAtSixtyColumns) {
    ListState l = two_children();
    l.cursor = 1;
    l.focused = true;
    tui::Buffer buf(tui::Rect{0, 0, 60, 4});
    ui::mouse::Regions regions;
    draw(l, nullptr, regions, buf, tui::Rect{0, 1, 60, 3});
    EXPECT_EQ(test::rows_text(buf), (std::vector<std::string>{
                                        "",
                                        "   Main conversation",
                                        " > Explore (Code Scout) [running] · 12k tokens",
                                        "   Code Reviewer (Already Named) [ready] · 999 tokens",
                                    }));
    // The cursor row lies on the surface colour across the whole width.
    for (std::uint16_t x : {0, 30, 59}) EXPECT_EQ(buf.cell(x, 2)->bg, theme::surface()) << x;
    EXPECT_NE(buf.cell(30, 1)->bg, theme::surface());
    // Column 3 is the first of the label, after the three columns kept for the marker.
    EXPECT_EQ(buf.cell(3, 2)->fg, theme::primary());
    EXPECT_EQ(buf.cell(3, 1)->fg, theme::primary());  // the main row while the main conversation shows
    ASSERT_EQ(l.hits.size(), 3u);
    EXPECT_EQ(l.hits[2].y, 3);
    EXPECT_EQ(l.hits[2].row, 2u);
    EXPECT_EQ(l.area, (tui::Rect{0, 1, 60, 3}));
    ASSERT_NE(regions.last_of(ui::mouse::MouseTarget::SubagentList), nullptr);

    // Hover moves the marker; unfocused, only the hover marks.
    l.focused = false;
    // The cursor still stands on row 1, but without focus it gets no marker.
    l.hover = RowKey::main();
    draw(l, nullptr, regions, buf, tui::Rect{0, 1, 60, 3});
    EXPECT_EQ(test::row_text(buf, 1), " > Main conversation");
    EXPECT_EQ(test::row_text(buf, 2), "   Explore (Code Scout) [running] · 12k tokens");
}

TEST(SubagentListDraw, ViewingLineIsCutOrPadded) {
    ListState l = two_children();
    l.last_viewed = "c1";
    l.cursor = 1;
    const PublicChildSession viewed = l.rows[0];
    ui::mouse::Regions regions;

    tui::Buffer wide(tui::Rect{0, 0, 60, 4});
    draw(l, &viewed, regions, wide, tui::Rect{0, 0, 60, 4});
    EXPECT_EQ(test::row_text(wide, 0), " Viewing Code Scout · read-only · Esc to return");
    EXPECT_EQ(wide.cell(59, 0)->symbol(), " ");  // padded to the width
    EXPECT_EQ(test::row_text(wide, 1), "   Main conversation");
    EXPECT_EQ(wide.cell(3, 1)->fg, theme::foreground());  // a child is viewed

    tui::Buffer narrow(tui::Rect{0, 0, 20, 4});
    draw(l, &viewed, regions, narrow, tui::Rect{0, 0, 20, 4});
    EXPECT_EQ(test::row_text(narrow, 0), " Viewing Code Scout");
    // The row is cut after 19 of the 20 columns, with no ellipsis.
    EXPECT_EQ(test::row_text(narrow, 2), "   Explore (Code Sc");
}

TEST(SubagentListDraw, NoRowsAndClampedOffsets) {
    ListState l;
    // A stale hit box: draw has to clear it even when the area has no lines, or a click could
    // still land on a row no longer shown.
    l.hits = {{0, 0, 10, 1, 0}};
    tui::Buffer buf(tui::Rect{0, 0, 20, 3});
    ui::mouse::Regions regions;
    EXPECT_EQ(height(0, false), 0);
    draw(l, nullptr, regions, buf, tui::Rect{0, 0, 20, 0});
    EXPECT_TRUE(l.hits.empty());
    EXPECT_EQ(regions.last_of(ui::mouse::MouseTarget::SubagentList), nullptr);

    // A wheel offset past the rows is clamped: all rows visible keeps 0.
    l = two_children();
    l.scroll = 2;
    draw(l, nullptr, regions, buf, tui::Rect{0, 0, 20, 3});
    EXPECT_EQ(l.offset, 0u);
    // Two lines for three rows: at most one row down.
    draw(l, nullptr, regions, buf, tui::Rect{0, 0, 20, 2});
    // The largest offset is 3 rows − 2 lines = 1, which puts the main row above the visible part.
    EXPECT_EQ(l.offset, 1u);
    EXPECT_EQ(l.hits.front().row, 1u);
}

TEST(SubagentListDraw, Heights) {
    // One line per child plus one for the main row, and one more for the viewing line, up to 7:
    // nine children would need 10 or 11. With no children the height is 0, not 1.
    EXPECT_EQ(height(2, false), 3);
    EXPECT_EQ(height(9, false), 7);
    EXPECT_EQ(height(2, true), 4);
    EXPECT_EQ(height(9, true), 7);
}

TEST(SubagentListDraw, RowStyles) {
    // The first argument adds the surface background. The second gives full primary text even with
    // the third set, which by itself gives a dimmed primary.
    EXPECT_EQ(row_style(true, true, true), tui::Style{}.with_fg(theme::primary()).with_bg(theme::surface()));
    EXPECT_EQ(row_style(false, true, true), tui::Style{}.with_fg(theme::primary()));
    EXPECT_EQ(row_style(false, false, false), tui::Style{}.with_fg(theme::foreground()));
    const tui::Color hovered = *row_style(false, false, true).fg;
    const tui::Color p = theme::primary();
    if (p.kind == tui::Color::Kind::Rgb) {
        // The cast drops the fraction, so a channel of 255 becomes 229, not 230.
        EXPECT_EQ(hovered.r, static_cast<std::uint8_t>(p.r * 0.9f));
        EXPECT_EQ(hovered.b, static_cast<std::uint8_t>(p.b * 0.9f));
    }
}

}  // namespace
}  // namespace qarv::ui::subagent_list
