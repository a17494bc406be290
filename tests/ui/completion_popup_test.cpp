#include "ui/completion_popup.hpp"

#include <gtest/gtest.h>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::completion_popup {
namespace {

Completion with(std::size_t n, std::string description = "desc") {
    Completion c;
    for (std::size_t i = 0; i < n; ++i) c.entries.push_back({"/cmd" + std::to_string(i), description});
    return c;
}

TEST(CompletionPopup, ColumnWidths) {
    std::vector<CompletionEntry> long_labels = {{std::string(200, 'x'), "d"}};
    EXPECT_EQ(command_width(100, long_labels), 27u);
    long_labels[0].description.clear();
    EXPECT_EQ(command_width(100, long_labels), 96u);
    EXPECT_EQ(command_width(100, {}), 1u);
    EXPECT_EQ(command_width(5, {{"abc", "d"}}), 1u);  // the cap saturates at 0, the width never below 1
    // A path label's "@" is not counted; characters, not cells, are.
    EXPECT_EQ(command_width(100, {{"@src/\u4e2d.rs", ""}}), 8u);
}

TEST(CompletionPopup, TabInAFileNameIsWhiteSpace) {
    Completion c;
    c.entries.push_back({"@src/a\tb.txt", ""});
    const auto lines = build_lines(c, 80);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].command, "src/a b.txt");
}

TEST(CompletionPopup, HeightsAndWrappedLines) {
    EXPECT_EQ(popup_height(Completion{}, 80), 0);
    EXPECT_EQ(popup_height(with(3), 80), 5);
    EXPECT_EQ(popup_height(with(30), 80), 12);

    Completion c;
    c.entries = {{"@a", "one two three four five six seven"}, {"/b", ""}};
    c.selected = 0;
    // W = 20: cw = 2 (longest label without "@"), dw = 20 - 9 = 11.
    const auto lines = build_lines(c, 20);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (VisualLine{"a", "one two", true}));
    EXPECT_EQ(lines[1], (VisualLine{std::nullopt, "three four", true}));
    EXPECT_EQ(lines[3], (VisualLine{std::nullopt, "seven", true}));
    EXPECT_EQ(lines[4], (VisualLine{"/b", "", false}));
    EXPECT_EQ(entry_heights(c.entries, 2, 11), (std::vector<std::size_t>{4, 1}));
}

TEST(CompletionPopup, HighlightScrollsIntoView) {
    struct Case {
        std::size_t scroll, selected;
        bool navigated;
        std::size_t want_scroll, want_selected;
    };
    const std::vector<Case> cases = {
        {0, 10, true, 1, 10},    // past the tenth line: its last line becomes the tenth
        {5, 2, true, 2, 2},      // above the first line: its first line becomes the first
        {15, 0, true, 0, 0},     // wrapped around to the top
        {7, 29, false, 7, 29},   // without navigation the view stays
        {50, 3, false, 20, 3},   // ... only clamped
        {0, 99, true, 0, 0},     // an invalid highlight is reset first
    };
    for (const auto& c : cases) {
        auto p = with(30);
        p.scroll = c.scroll;
        p.selected = c.selected;
        p.navigated = c.navigated;
        reconcile_scroll(p, 80);
        EXPECT_EQ(p.scroll, c.want_scroll) << c.scroll << " " << c.selected;
        EXPECT_EQ(p.selected, c.want_selected);
        EXPECT_FALSE(p.navigated);
    }
    Completion empty;
    empty.scroll = 4;
    empty.navigated = true;
    reconcile_scroll(empty, 80);
    EXPECT_EQ(empty.scroll, 0u);
    EXPECT_FALSE(empty.navigated);
}

TEST(CompletionPopup, DrawColumnsStylesAndScrollbar) {
    theme::registry::set_active_index(*theme::registry::index_of("textual-dark"));
    auto c = with(30);
    c.selected = 1;
    tui::Buffer buf(tui::Rect{0, 0, 100, 12});
    ui::mouse::Regions regions;
    draw(c, regions, buf, buf.area());
    EXPECT_EQ(test::row_text(buf, 0).substr(0, 3), "┌");
    // Label at inner left + 1 = 2; description at inner left + cw + 3 = 1 + 6 + 3 = 10.
    EXPECT_EQ(buf.cell(2, 1)->symbol(), "/");
    EXPECT_EQ(buf.cell(10, 1)->symbol(), "d");
    EXPECT_TRUE(buf.cell(2, 1)->modifier.contains(tui::Modifier::BOLD));
    EXPECT_FALSE(buf.cell(2, 1)->modifier.contains(tui::Modifier::REVERSED));
    EXPECT_TRUE(buf.cell(2, 2)->modifier.contains(tui::Modifier::REVERSED));
    EXPECT_TRUE(buf.cell(10, 2)->modifier.contains(tui::Modifier::ITALIC));
    EXPECT_EQ(buf.cell(10, 1)->fg, theme::muted_style().fg);
    // No popup region was registered first, so the bar's own area becomes one.
    ASSERT_EQ(regions.list().size(), 1u);
    ASSERT_TRUE(regions.list()[0].scrollbar);
    EXPECT_EQ(regions.list()[0].target, ui::mouse::MouseTarget::Completion);
    // The scrollbar column: inner left + cw + 3 + dw = 1 + 6 + 3 + 87 = 97.
    EXPECT_EQ(regions.list()[0].rect.x, 97);

    tui::Buffer small(tui::Rect{0, 0, 7, 5});
    draw(c, regions, small, small.area());
    EXPECT_EQ(test::row_text(small, 0), "");  // narrower than 8: nothing drawn
}

}  // namespace
}  // namespace qarv::ui::completion_popup
