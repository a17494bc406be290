#include "ui/markdown/table.hpp"

#include <gtest/gtest.h>

#include "ui/markdown/table_layout.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown {
namespace {

using Strings = std::vector<std::string>;
using Widths = std::vector<std::size_t>;

Row row_of(std::string_view s, std::optional<std::size_t> link = std::nullopt,
           tui::Style style = {}) {
    Row r;
    for (char32_t c : text::decode(s)) r.push_back(StyledChar{c, style, link});
    return r;
}
std::vector<Row> cells(std::initializer_list<std::string_view> texts) {
    std::vector<Row> out;
    for (auto t : texts) out.push_back(row_of(t));
    return out;
}

class Tables : public ::testing::Test {
protected:
    void SetUp() override { theme::registry::set_active_index(11); }
};

TEST_F(Tables, ColumnWidths) {
    struct {
        std::vector<Row> header;
        std::vector<std::vector<Row>> rows;
        std::uint16_t width;
        Widths widths;
    } cases[] = {
        // Natural 5 and 7, capacity 24 (width 31, margin 2): stretched to 10 and 14.
        {cells({"abc", "abcde"}), {}, 31, {10, 14}},
        // Minimums above capacity: scaled down, columns may become 0 or 1 wide.
        {cells({"aaaa", "bbbb", "cccc"}), {}, 10, {0, 1, 1}},
        // A column whose text fits is never widened beyond its natural width.
        {cells({"ab", "one two three four five six"}), {}, 24, {4, 13}},
        // The first spare column goes to the second column (it saves a row); equal
        // heights go to the column with the larger text-to-width ratio.
        {cells({"a b", "aaaa bbbb cccc"}), {cells({"x", "dd ee"})}, 21, {4, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table_layout::column_widths(c.header, c.rows, c.width, 2), c.widths) << c.width;
    }
    EXPECT_EQ(table_layout::proportional({5, 7}, 24), (Widths{10, 14}));
    EXPECT_EQ(table_layout::proportional({0, 0}, 5), (Widths{0, 0}));
    EXPECT_EQ(table_layout::longest_word(row_of("ab  中文字 c")), 6u);
}

TEST_F(Tables, DrawsBoxAndRecordsCells) {
    Out out;
    out.lines.link("http://l.org");
    const tui::Style bold = tui::Style{}.add(tui::Modifier::BOLD);
    std::vector<Row> header{row_of("Name", std::nullopt, bold), row_of("Link", 0)};
    std::vector<std::vector<Row>> rows{cells({"alpha beta", "x", "extra"}), cells({"only"})};
    table::render_table(header, rows, 22, 2, out);
    Strings lines;
    for (const auto& l : out.lines.lines()) lines.push_back(l.text());
    EXPECT_EQ(lines, (Strings{"  ┌─────────┬──────┐", "  │ Name    │ Link │", "  ├─────────┼──────┤",
                              "  │ alpha   │ x    │", "  │ beta    │      │", "  ├─────────┼──────┤",
                              "  │ only    │      │", "  └─────────┴──────┘"}));
    // Header text in the plain primary colour; the link stays clickable.
    const tui::Style primary = tui::Style{}.with_fg(theme::primary());
    EXPECT_EQ(out.lines.lines()[1].spans[3], tui::Span("Name   ", primary));
    EXPECT_EQ(out.lines.runs()[1], (std::vector<links::Run>{{0, 14, 4}}));

    // One cell per column and row, the extra body cell neither drawn nor recorded.
    ASSERT_EQ(out.cells.size(), 6u);
    const TableCell& ab = out.cells[2];
    EXPECT_EQ(*ab.text, "alpha beta");
    EXPECT_EQ((std::tuple{ab.row, ab.col, ab.x, ab.y, ab.width, ab.height}), (std::tuple{1u, 0u, 3, 3, 9, 2}));
    EXPECT_EQ(ab.spans, (std::vector<TableCellSpan>{{0, 5, 3, 4, 8}, {6, 10, 4, 4, 7}}));
    const TableCell& empty = out.cells[5];
    EXPECT_EQ((std::tuple{empty.row, empty.col, empty.x, empty.y}), (std::tuple{2u, 1u, 13, 6}));
    EXPECT_TRUE(empty.spans.empty());
    EXPECT_EQ(*empty.text, "");

    Out none;
    table::render_table({}, rows, 22, 2, none);
    EXPECT_EQ(none.lines.len(), 0u);
}

TEST_F(Tables, NarrowColumnsShowOnlyBorders) {
    Out out;
    table::render_row(cells({"abc", "de"}), {0, 1}, false, 0, 1, 0, out);
    EXPECT_EQ(out.lines.lines()[0].text(), "││ │");
}

}  // namespace
}  // namespace qarv::ui::markdown
