#include "composer/tab_cells.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::tab_cells {
namespace {

TEST(TabCells, CellsWidth) {
    struct {
        std::string text;
        std::size_t start;
        std::size_t width;
    } cases[] = {
        {"\t", 0, 4}, {"\t", 2, 2}, {"\t", 4, 4}, {"\t", 3, 1}, {"\t", 6, 2},
        {"a\tb", 0, 5}, {"中\t", 0, 4}, {"e\u0301\t", 0, 4}, {"", 7, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cells_width(c.text, c.start), c.width) << c.text << " @" << c.start;
}

TEST(TabCells, CellsAndShown) {
    const std::string text = "a\t中\t\u200bb";
    auto got = cells(text, 0);
    const std::vector<Cell> expected = {
        {0, "a", 1, 0},
        {1, "\t", 3, 1},
        {2, "中", 2, 4},
        // A tab takes in a following zero-width character.
        {5, "\t\u200b", 2, 6},
        {9, "b", 1, 8},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_EQ(got[1].shown(), "   ");
    EXPECT_EQ(got[2].shown(), "中");
    EXPECT_EQ(got[3].shown(), "  ");
}

// A control character kept in the text is shown as its escape, as wide as
// that; tab stops after it count those cells.
TEST(TabCells, ControlCharactersShowTheirEscape) {
    const std::string text = "a\x01\t\x1b\xC2\x9B";
    auto got = cells(text, 0);
    const std::vector<Cell> expected = {
        {0, "a", 1, 0}, {1, "\x01", 5, 1}, {2, "\t", 2, 6}, {3, "\x1b", 6, 8}, {4, "\xC2\x9B", 6, 14},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_EQ(got[1].shown(), "\\u{1}");
    EXPECT_EQ(got[3].shown(), "\\u{1b}");
    EXPECT_EQ(got[4].shown(), "\\u{9b}");
}

}  // namespace
}  // namespace qarv::tab_cells
