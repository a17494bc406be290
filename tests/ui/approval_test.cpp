/*
 * Draws the approval dialog into an in-memory screen and checks its text, colours, mouse region
 * and scroll state. A test fills a State with a shell command, sets it visible and passes it to
 * draw_at, which lays out the whole screen with a bottom bar. Drawing also writes to the State: it
 * records the detail's size and corrects the scroll offset. Tests that draw the same State again
 * therefore depend on what the previous draw left in it.
 */
#include "ui/approval.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::approval {
namespace {

using server::json::Json;

qarv::approval::ApprovalCallback shell_callback(const std::string& command,
                                                std::vector<std::string> labels = {"Shell"}) {
    qarv::approval::ApprovalCallback c;
    c.callback_id = "cb-1";
    c.detail.effect.tool_name = "bash";
    c.detail.effect.kind = "shell";
    c.detail.effect.input = Json::object();
    c.detail.effect.input["command"] = command;
    for (auto& l : labels) c.detail.required_permissions.push_back({std::move(l)});
    return c;
}

std::string lines_of(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "echo " + std::to_string(i) + "\n";
    return out;
}

struct Drawn {
    tui::Buffer buf;
    ui::mouse::Regions regions;
};

// The state is taken by reference because draw stores its measurements there. The buffer and
// regions are new on each call, so nothing from an earlier frame can satisfy a check.
Drawn draw_at(qarv::approval::State& s, std::uint16_t width, std::uint16_t height) {
    Drawn d{tui::Buffer(tui::Rect(0, 0, width, height)), {}};
    Surroundings around;
    around.transcript_empty = false;
    around.bottom_bar = [](tui::Buffer& b, tui::Rect r) { b.set_string(r.x, r.y, "bottom bar", {}); };
    draw(s, around, d.regions, d.buf, d.buf.area());
    return d;
}

std::string boxed(const std::string& text, std::size_t width = 100) {
    // "│ " + text padded + "│"
    std::string inner = " " + text;
    std::size_t w = 0;
    // Counts characters by skipping UTF-8 continuation bytes, taking each character as one column.
    // "› 1. Allow once" is 17 bytes but 15 characters; with the leading space that is 16, so 82
    // spaces follow at width 100. Text longer than 97 characters would make the unsigned
    // subtraction wrap.
    for (std::size_t i = 0; i < inner.size(); ++i)
        if ((static_cast<unsigned char>(inner[i]) & 0xC0) != 0x80) ++w;
    return "│" + inner + std::string(width - 2 - w, ' ') + "│";
}

TEST(ApprovalDialog, TitleText) {
    EXPECT_EQ(title_text(shell_callback("ls", {})), "Permission for the bash tool");
    // Empty labels are dropped before joining, and the parentheses appear only when a label is
    // left.
    EXPECT_EQ(title_text(shell_callback("ls", {"", ""})), "Permission for the bash tool");
    EXPECT_EQ(title_text(shell_callback("ls", {"Shell", "", "Network"})), "Permission for the bash tool (Shell, Network)");
}

TEST(ApprovalDialog, TabInTheTitleIsWhiteSpace) {
    qarv::approval::State s;
    s.current = shell_callback("ls", {"Shell\tNetwork"});
    s.visible = true;
    const auto screen = test::rows_text(draw_at(s, 100, 20).buf);
    EXPECT_NE(std::find(screen.begin(), screen.end(), boxed("Permission for the bash tool (Shell Network)")),
              screen.end());
}

TEST(ApprovalDialog, ThirteenRowsShowOnlyTheSevenFixedLines) {
    qarv::approval::State s;
    s.current = shell_callback("ls");
    s.visible = true;
    // The bottom bar takes row 12 and the panel rows 3 to 11. Two of its 9 rows are borders and
    // the fixed lines use the other 7, so neither the title nor the command is shown.
    auto d = draw_at(s, 100, 13);
    std::string top = "┌", bottom = "└";
    for (int i = 0; i < 98; ++i) {
        top += "─";
        bottom += "─";
    }
    top += "┐";
    bottom += "┘";
    EXPECT_EQ(test::rows_text(d.buf), (std::vector<std::string>{
                                          "",
                                          "",
                                          "",
                                          top,
                                          boxed(""),
                                          boxed("› 1. Allow once"),
                                          boxed("  2. Allow for remainder of this session"),
                                          boxed("  3. Always allow"),
                                          boxed("  4. Deny"),
                                          boxed(""),
                                          boxed("↑↓/jk navigate  Enter select  Esc reject"),
                                          bottom,
                                          "bottom bar",
                                      }));
    EXPECT_EQ(s.detail_visible, 0u);
    // The panel takes the mouse for the dialog.
    ASSERT_NE(d.regions.last_of(ui::mouse::MouseTarget::Approval), nullptr);
    EXPECT_EQ(d.regions.last_of(ui::mouse::MouseTarget::Approval)->rect, tui::Rect(0, 3, 100, 9));
}

TEST(ApprovalDialog, FortyRowsGiveATwentyEightRowPanelWithAScrollbar) {
    qarv::approval::State s;
    s.current = shell_callback(lines_of(29) + std::string(200, 'x'));
    s.visible = true;
    auto d = draw_at(s, 100, 40);
    auto rows = test::rows_text(d.buf);
    // transcript 9 rows, loading 2, panel 28 (11..38), bottom bar.
    EXPECT_EQ(rows[11].substr(0, 3), "┌");
    EXPECT_EQ(rows[38].substr(0, 3), "└");
    EXPECT_EQ(rows[12], boxed("Permission for the bash tool (Shell)"));
    EXPECT_EQ(rows[13].substr(0, 10), "│ echo 0");
    EXPECT_EQ(rows[31], boxed(""));
    EXPECT_EQ(rows[32], boxed("› 1. Allow once"));
    EXPECT_EQ(rows[35], boxed("  4. Deny"));
    EXPECT_EQ(rows[37], boxed("↑↓/jk navigate  Enter select  Esc reject"));
    EXPECT_EQ(rows[39], "bottom bar");
    // The 28 panel rows lose 2 to the borders, 1 to the title and 7 to the fixed lines, which
    // leaves 18 for the detail, at screen rows 13 to 30.
    EXPECT_EQ(s.detail_visible, 18u);
    EXPECT_EQ(s.detail_total, 29u + 3u);  // 200 x's wrap to three rows of 95

    // The detail is one column narrower; the scrollbar sits in the freed column.
    ASSERT_NE(d.regions.last_of(ui::mouse::MouseTarget::Approval), nullptr);
    ASSERT_TRUE(d.regions.last_of(ui::mouse::MouseTarget::Approval)->scrollbar);
    s.detail_offset = 100;  // clamped to the last page
    d = draw_at(s, 100, 40);
    rows = test::rows_text(d.buf);
    // With 32 rows in total and 18 visible, the last page starts at 14. Screen row 28 then shows
    // detail row 14 + 15 = 29, the first of the wrapped x rows. It holds exactly 95 of them, in
    // columns 2 to 96, with the bar in column 97.
    EXPECT_EQ(s.detail_offset, 32u - 18u);
    const std::string x95(95, 'x');
    EXPECT_NE(rows[28].find(x95), std::string::npos);
    EXPECT_EQ(rows[28].find(x95 + "x"), std::string::npos);
    // A cell counts as part of the bar if it has the bar's background or is drawn reversed, so the
    // check holds wherever the thumb is.
    auto is_bar = [&](std::uint16_t row) {
        const tui::Cell* c = d.buf.cell(97, row);
        return c->bg == ui::theme::scrollbar_bg() || c->modifier.contains(tui::Modifier::REVERSED);
    };
    for (std::uint16_t row = 13; row <= 30; ++row) EXPECT_TRUE(is_bar(row)) << row;
    EXPECT_FALSE(is_bar(12));
    EXPECT_FALSE(is_bar(31));
    EXPECT_EQ(d.buf.cell(96, 28)->symbol(), "x");

    // Another width measures again from the first row.
    d = draw_at(s, 90, 40);
    EXPECT_EQ(s.detail_offset, 0u);
    // 86 is the 90 columns less 4 for the borders and the padding.
    EXPECT_EQ(s.detail_width, 86u);
}

TEST(ApprovalDialog, DetailThatFitsKeepsTheFullWidth) {
    qarv::approval::State s;
    s.current = shell_callback(std::string(96, 'y'));
    s.visible = true;
    auto d = draw_at(s, 100, 40);
    EXPECT_EQ(s.detail_total, 1u);
    // At width 100 the detail has 96 columns when no scrollbar is needed. The panel is 11 rows
    // high: one of detail, eight for the title and fixed lines, two borders. It starts at row 28,
    // and the command comes after the border and title, at row 30.
    EXPECT_NE(test::rows_text(d.buf)[static_cast<std::size_t>(40 - 1 - (1 + 8 + 2)) + 2].find(std::string(96, 'y')),
              std::string::npos);
}

TEST(ApprovalDialog, HighlightedDenyIsDrawnInTheErrorColour) {
    qarv::approval::State s;
    s.current = shell_callback("ls");
    s.visible = true;
    // The selection counts from 0, so 3 is the fourth option. Column 4 is its digit, after the
    // border, a space and the two columns of the marker.
    s.selected = 3;
    auto d = draw_at(s, 100, 13);
    ASSERT_EQ(test::row_text(d.buf, 8), boxed("› 4. Deny"));
    const tui::Cell* deny = d.buf.cell(4, 8);
    EXPECT_EQ(deny->fg, ui::theme::error());
    EXPECT_TRUE(deny->modifier.contains(tui::Modifier::BOLD));
    const tui::Cell* once = d.buf.cell(4, 5);
    EXPECT_EQ(once->fg, ui::theme::foreground());
    EXPECT_FALSE(once->modifier.contains(tui::Modifier::BOLD));
}

TEST(ApprovalDialog, NoApprovalGivesABlankTwoRowPanel) {
    qarv::approval::State s;
    auto d = draw_at(s, 100, 13);
    auto rows = test::rows_text(d.buf);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i], "") << i;
    // Without an approval the panel still takes its mouse region, here the two rows just above the
    // bottom bar.
    EXPECT_EQ(d.regions.last_of(ui::mouse::MouseTarget::Approval)->rect, tui::Rect(0, 10, 100, 2));
}

}  // namespace
}  // namespace qarv::ui::approval
