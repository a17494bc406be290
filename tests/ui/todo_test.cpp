#include "ui/todo.hpp"

#include <gtest/gtest.h>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace qarv;
using ui::todo::TodoItem;
using ui::todo::TodoStatus;

TEST(Todo, SidebarOrdersWrapsAndClampsScroll) {
    ui::theme::registry::set_active_index(11);
    const std::vector<TodoItem> items = {{"1", "A", TodoStatus::Pending},
                                         {"2", "B", TodoStatus::Completed},
                                         {"3", "C is a longer item", TodoStatus::InProgress},
                                         {"4", "D", TodoStatus::Cancelled}};
    tui::Buffer buf(tui::Rect(0, 0, 16, 14));
    ui::mouse::Regions regions;
    std::uint64_t scroll = 99;
    ui::todo::draw_sidebar(items, scroll, regions, buf, buf.area());
    const std::vector<std::string> want = {
        "╭ Todos · 1/3 d╮", "│ ▶ C is a     │", "│   longer     │", "│   item       │", "│              │",
        "│ ☐ A          │", "│              │", "│ ☑ B          │", "│              │", "│ ☒ D          │",
        "│              │", "│              │", "│ esc to close │", "╰──────────────╯"};
    EXPECT_EQ(test::rows_text(buf), want);
    // 11 lines are visible, 14 less two borders and the closing hint, and the list needs 9, so 99
    // becomes 0.
    EXPECT_EQ(scroll, 0u);

    tui::Buffer small(tui::Rect(0, 0, 16, 6));
    scroll = 99;
    ui::todo::draw_sidebar(items, scroll, regions, small, small.area());
    EXPECT_EQ(scroll, 6u);  // 9 rows, 3 visible
    // List row 6 comes first: three rows of C, a blank, A and another blank are scrolled away.
    EXPECT_EQ(test::row_text(small, 1), "│ ☑ B          │");
    EXPECT_EQ(test::row_text(small, 3), "│ ☒ D          │");

    tui::Buffer tiny(tui::Rect(0, 0, 5, 10));
    ui::mouse::Regions none;
    ui::todo::draw_sidebar(items, scroll, none, tiny, tiny.area());
    // At 5 columns the sidebar registers no mouse region.
    EXPECT_TRUE(none.list().empty());
}

TEST(Todo, SummaryRowLeavesRoomForTheHint) {
    tui::Buffer buf(tui::Rect(0, 0, 20, 1));
    ui::mouse::Regions regions;
    ui::todo::draw_row(std::string("3 pending, 1 done"), regions, buf, buf.area());
    // The hint takes 14 of the 20 columns and a blank one more, which leaves 5 for the summary,
    // its "…" included.
    EXPECT_EQ(test::row_text(buf, 0), "3 pe… Cmd/Alt+\\ plan");
}

}  // namespace
