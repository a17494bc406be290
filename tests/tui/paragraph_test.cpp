/*
 * Renders paragraphs and blocks into small buffers and compares the rows as text. Fixed cases pin
 * down wrapping, alignment, scrolling and borders, and a randomised test checks that line_count()
 * agrees with what rendering draws. The tests that compare rows need that agreement too, since
 * line_count() takes only a width and must reach the same breaks as render().
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "tui/widgets.hpp"

namespace qarv::tui {
namespace {

using Rows = std::vector<std::string>;

// The buffer is new on each call, so rows the paragraph does not reach stay blank. Blanks at the
// end of a row do not appear in the returned strings, which is why expected rows carry no padding.
Rows draw(const Paragraph& p, std::uint16_t width, std::uint16_t height) {
    Buffer buf(Rect(0, 0, width, height));
    p.render(buf.area(), buf);
    return test::rows_text(buf);
}

// The rows list only what the text should occupy; the test adds the blank rows below it. Without a
// wrap value, wrap() is not called and each line is cut at the edge.
struct WrapCase {
    const char* name;
    const char* text;
    std::uint16_t width;
    std::optional<Wrap> wrap;
    Rows rows;
};

TEST(Paragraph, Wrapping) {
    const Wrap keep{false};
    const Wrap trim{true};
    // Widths are in columns, not characters: in "ab中文" at width 3, "ab" leaves one column, too few
    // for a two-column character, so each of the two goes on its own row.
    const WrapCase cases[] = {
        {"words move to the next row", "hello world", 5, keep, {"hello", "world"}},
        {"words stay together while they fit", "ab cd ef", 5, keep, {"ab cd", "ef"}},
        {"leading white space kept", "  ab cd", 10, keep, {"  ab cd"}},
        {"leading white space trimmed", "  ab cd", 10, trim, {"ab cd"}},
        {"leading white space kept across a break", "  ab cd", 4, keep, {"  ab", "cd"}},
        {"white space at a break is dropped", "ab    cd", 4, keep, {"ab", "cd"}},
        {"a word longer than the width is broken", "abcdefghij", 4, keep, {"abcd", "efgh", "ij"}},
        {"a long word starts a new row; its tail continues", "ab abcdefghij x", 4, keep,
         {"ab", "abcd", "efgh", "ij x"}},
        {"wide characters never straddle the edge", "ab中文", 3, keep, {"ab", "中", "文"}},
        {"a wide character wider than the width takes a row", "中x", 1, keep, {"", "x"}},
        {"empty lines stay", "a\n\nb", 5, keep, {"a", "", "b"}},
        {"trailing white space does not add a row", "ab   ", 4, keep, {"ab"}},
        {"no wrap cuts at the edge", "hello world\nxy", 5, std::nullopt, {"hello", "xy"}},
        {"control characters take no space", "a\x1b[31mb", 10, keep, {"a[31mb"}},
    };
    for (const auto& c : cases) {
        Paragraph p(Text::raw(c.text));
        if (c.wrap) p.wrap(*c.wrap);
        Rows got = draw(p, c.width, 8);
        Rows want = c.rows;
        // Padded to the drawn height of 8, so an unexpected extra row fails too. The line_count()
        // check below uses the unpadded list.
        want.resize(8);
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(p.line_count(c.width), c.rows.size()) << c.name;
    }
}

TEST(Paragraph, AlignmentScrollAndBlock) {
    Text t;
    t.lines.push_back(Line("ab").aligned(Alignment::Center));
    t.lines.push_back(Line("cd").aligned(Alignment::Right));
    t.lines.push_back(Line("ef"));
    // In 6 columns a centred "ab" gets (6 - 2) / 2 = 2 blanks before it, and a right-aligned "cd"
    // gets 4.
    EXPECT_EQ(draw(Paragraph(t), 6, 3), (Rows{"  ab", "    cd", "ef"}));
    // The paragraph's alignment is only a default: the lines with their own keep it, and just "ef"
    // moves.
    EXPECT_EQ(draw(Paragraph(t).alignment(Alignment::Right), 6, 3), (Rows{"  ab", "    cd", "    ef"}));
    // Scrolling counts wrapped rows, not source lines. The text is a single line that wraps to
    // three rows at width 5, and one of them is skipped.
    EXPECT_EQ(draw(Paragraph(Text::raw("one two three")).wrap({}).scroll(1), 5, 2), (Rows{"two", "three"}));

    Paragraph boxed(Text::raw("hello world"));
    boxed.wrap({}).block(Block().borders(Borders::ALL).border_type(BorderType::Rounded).title(Line("T")));
    // The borders leave 7 by 2 of the 9 by 4 area, so the 11-column text wraps to two rows inside.
    // line_count() takes the outer width and includes both border rows, hence 4.
    EXPECT_EQ(draw(boxed, 9, 4), (Rows{"╭T──────╮", "│hello  │", "│world  │", "╰───────╯"}));
    EXPECT_EQ(boxed.line_count(9), 4u);
}

// line_count must count exactly the rows that drawing uses.
TEST(Paragraph, LineCountMatchesDrawnRows) {
    const char* pieces[] = {"a", "bb", "ccc ", " ", "  ", "中", "e\u0301", "wordlongerthanmost", "\n", "x y"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 400; ++round) {
        std::string s;
        int n = static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
        s += "\n#";  // a marker that must land on the last counted row
        auto width = static_cast<std::uint16_t>(1 + rng() % 24);
        bool trim = rng() % 2 == 1;
        Paragraph p(Text::raw(s));
        p.wrap(Wrap{trim});
        std::size_t count = p.line_count(width);
        // This must stop the test, because count - 1 would wrap round at zero and index far
        // outside rows.
        ASSERT_GT(count, 0u);
        // Three rows more than counted, so that text drawn past the count shows up. A count that
        // is too high fails as well, since "#" would then sit above the row checked.
        Rows rows = draw(p, width, static_cast<std::uint16_t>(count + 3));
        SCOPED_TRACE(testing::Message() << "text=" << s << " width=" << width << " trim=" << trim);
        EXPECT_EQ(rows[count - 1], "#");
        for (std::size_t r = count; r < rows.size(); ++r) EXPECT_EQ(rows[r], "");
    }
}

TEST(Block, BordersPaddingAndStyle) {
    Buffer buf(Rect(0, 0, 6, 4));
    Block b;
    b.borders(Borders::ALL).border_style(Style().with_fg(colors::Red)).style(Style().with_bg(colors::Blue));
    b.padding(Padding::horizontal(1));
    b.render(buf.area(), buf);
    EXPECT_EQ(test::rows_text(buf), (Rows{"┌────┐", "│    │", "│    │", "└────┘"}));
    // Borders reduce 6 by 4 to 4 by 2 at (1, 1); one column of padding on each side then leaves 2
    // by 2 at (2, 1).
    EXPECT_EQ(b.inner(buf.area()), Rect(2, 1, 2, 2));
    EXPECT_EQ(buf.cell(0, 0)->fg, colors::Red);
    // The border cell has red from the border style and blue from the block style, so the first
    // must add to the second and not replace it.
    EXPECT_EQ(buf.cell(0, 0)->bg, colors::Blue);
    EXPECT_EQ(buf.cell(2, 2)->bg, colors::Blue);

    Clear().render(Rect(1, 1, 2, 1), buf);
    // Compared with a default Cell, so clearing the symbol alone is not enough: the blue
    // background has to go too.
    EXPECT_EQ(*buf.cell(1, 1), Cell());
}

}  // namespace
}  // namespace qarv::tui
