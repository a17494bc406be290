// The shared sign-in panel: the panel's height from its content, the detail
// lines' splitting and wrapping, the highlighted action and the mouse regions.
#include "ui/auth_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::auth_app {
namespace {

using ui::mouse::MouseTarget;

// The final true makes this a row the selection can land on, unlike a note or an empty Row.
Row auth_action(const char* label) { return Row{{{label, false}}, true}; }

// Flags are appended, one for each span across all lines, and the vector is not cleared first, so
// a caller that reuses it must clear it.
std::vector<std::string> auth_texts(const std::vector<Line>& lines, std::vector<bool>* flags = nullptr) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::string text;
        for (const auto& [t, emphasized] : line) {
            text += t;
            if (flags) flags->push_back(emphasized);
        }
        out.push_back(text);
    }
    return out;
}

TEST(AuthAppPanel, EdgeCases) {
    struct PanelCase {
        const char* name;
        View view;
        std::uint16_t height;                  // of the screen, 60 columns wide
        std::size_t panel_height;              // the panel region's height
        std::size_t detail_count;              // detail lines
        std::optional<std::size_t> lit;        // the highlighted row, if any
    };
    const std::string long_url(130, 'u');
    // Where the panel fits, its height is the number of rows plus detail lines plus 7: three rows
    // above the list, one on each side of the detail, the help line and the bottom border. The
    // detail wraps at 56 columns, so 130 letters give rows of 56, 56 and 18. The last value of a
    // View counts actions and not rows: 1 means "B", which is row 3.
    const PanelCase cases[] = {
        {"too small: only the panel region", View{"T", {Row::note("n"), auth_action("A")}, {}, {}, 0}, 7, 4, 1,
         std::nullopt},
        {"no detail still reserves one line", View{"T", {Row::note("n"), auth_action("A")}, {}, {}, 0}, 40, 2 + 8, 1,
         1},
        {"one line feed gives two lines", View{"T", {auth_action("A")}, {{"a\nb", false}}, {}, 0}, 40, 1 + 7 + 2, 2,
         0},
        {"a trailing line feed adds one", View{"T", {auth_action("A")}, {{"a\nb\n", false}}, {}, 0}, 40, 1 + 7 + 3,
         3, 0},
        {"one long span wraps", View{"T", {auth_action("A")}, {{long_url, true}}, {}, 0}, 40, 1 + 7 + 3, 3, 0},
        {"two spans never wrap", View{"T", {auth_action("A")}, {{long_url, false}, {"x", true}}, {}, 0}, 40,
         1 + 7 + 1, 1, 0},
        {"a blank between actions is skipped",
         View{"T", {Row::note("n"), auth_action("A"), Row{}, auth_action("B")}, {}, {}, 1}, 40, 4 + 8, 1, 3},
        {"selected past the actions lights nothing",
         View{"T", {Row::note("n"), auth_action("A"), Row{}, auth_action("B")}, {}, {}, 2}, 40, 4 + 8, 1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tui::Rect area(0, 0, 60, c.height);
        tui::Buffer buf(area);
        ui::mouse::Regions regions;
        Surroundings around;
        around.transcript_empty = false;
        const tui::Rect list = draw(c.view, MouseTarget::McpOauth, around, regions, buf, area);
        EXPECT_EQ(detail_lines(c.view.detail, 56).size(), c.detail_count);
        ASSERT_FALSE(regions.list().empty());
        const tui::Rect panel = regions.list().front().rect;
        EXPECT_EQ(regions.list().front().target, MouseTarget::Background);
        EXPECT_EQ(panel.height, c.panel_height);
        // On a screen too low for the content, draw returns an empty list area and registers no
        // region for the sign-in target.
        if (c.panel_height <= 4) {
            EXPECT_EQ(regions.list().size(), 1u);
            EXPECT_EQ(list, tui::Rect{});
            continue;
        }
        ASSERT_EQ(regions.list().size(), 2u);
        EXPECT_EQ(regions.list().back().target, MouseTarget::McpOauth);
        EXPECT_EQ(list, tui::Rect(1, panel.y + 3, 58, c.view.rows.size()));
        const auto row_text = test::row_text(buf, panel.y + 1);
        EXPECT_EQ(row_text.substr(0, 6), "│ T ");
        for (std::size_t i = 0; i < c.view.rows.size(); ++i) {
            const auto* cell = buf.cell(10, static_cast<std::uint16_t>(panel.y + 3 + i));
            // An empty lit equals no index, so in that case the check requires each row to be
            // without the highlight.
            EXPECT_EQ(cell->bg == theme::block_cursor_bg(), c.lit == i) << "row " << i;
        }
        // The help line sits above the bottom border.
        EXPECT_EQ(panel.y + 3 + c.view.rows.size() + 1 + c.detail_count + 1, panel.y + panel.height - 2u);
    }
}

TEST(AuthAppPanel, FoldKeepsTheSpanFlag) {
    std::vector<bool> flags;
    // Only a line made of a single span is folded, and each piece copies its flag. A line of two
    // spans comes back whole, even at 8 characters against a width of 3.
    EXPECT_EQ(auth_texts(fold({{"abcdefgh", true}}, 3), &flags), (std::vector<std::string>{"abc", "def", "gh"}));
    EXPECT_EQ(flags, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(auth_texts(fold({{"abcdef", false}, {"gh", true}}, 3)), (std::vector<std::string>{"abcdefgh"}));
    // Characters count, not bytes: four two-byte letters fit in 4.
    EXPECT_EQ(fold({{"éééé", false}}, 4).size(), 1u);
    flags.clear();
    // The text "url\n\n" splits into "url" and two empty pieces. The second empty piece opens the
    // third line, where "press " and "r" join it. That line thus has three spans, which makes five
    // flags for three lines.
    EXPECT_EQ(auth_texts(detail_lines({{"url\n\n", false}, {"press ", false}, {"r", true}}, 40), &flags),
              (std::vector<std::string>{"url", "", "press r"}));
    EXPECT_EQ(flags, (std::vector<bool>{false, false, false, false, true}));
}

TEST(AuthAppPanel, SpansAdvanceByCharacters) {
    tui::Buffer buf(tui::Rect(0, 0, 20, 1));
    // The result is the position after the last span, counted in characters from the starting x: 2
    // for the first span and 1 for the second give 3. The emphasized span takes the primary
    // colour.
    const std::size_t end = draw_spans(buf, 0, 0, {{"日本", false}, {"x", true}}, tui::Style{});
    EXPECT_EQ(end, 3u);
    EXPECT_EQ(buf.cell(2, 0)->symbol(), "x");  // the next span starts 2 columns on
    EXPECT_EQ(buf.cell(2, 0)->fg, theme::primary());
}

}  // namespace
}  // namespace qarv::ui::auth_app
