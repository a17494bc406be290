/*
 * Table-driven checks of text clean-up, tab expansion, shortening, wrapping and Markdown escaping,
 * with widths counted in terminal columns rather than bytes. Each test loops over its own local
 * table and shares no state with the others. EXPECT_EQ does not stop the loop, so one run reports
 * each failing row.
 */
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qarv::utils::text {
namespace {

using Lines = std::vector<std::string>;

struct TextCase {
    std::string input;
    std::string expected;
};

// A lone carriage return becomes a newline, so "\r\r\n" gives two breaks, not three. Of an escape
// sequence only the ESC byte goes, leaving "[0m" as text; tabs and the two-byte U+0085 stay.
TEST(Text, MultiLine) {
    const TextCase cases[] = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"\r\r\n", "\n\n"},
        {"x\x1b[0m\x01\ty\x7f", "x[0m\ty"},
        {"c1 \xc2\x85 stays", "c1 \xc2\x85 stays"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(multi_line(c.input), c.expected) << c.input;
}

// Tab stops are eight columns apart: after "中", two columns wide, six spaces follow, and a tab
// already on a stop adds a full eight.
TEST(Text, ExpandTabs) {
    const TextCase cases[] = {
        {"\tx", std::string(8, ' ') + "x"},
        {"abc\tx", "abc" + std::string(5, ' ') + "x"},
        {"中\tx", "中" + std::string(6, ' ') + "x"},
        {"abcdefgh\t", "abcdefgh" + std::string(8, ' ')},
        {"\t\t", std::string(16, ' ')},
        // The whole output counts, the newline as one column.
        {"a\nb\t", "a\nb" + std::string(5, ' ')},
        {"no tabs", "no tabs"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_tabs(c.input), c.expected) << c.input;
}

// Text that fits is returned unchanged, even a lone combining mark at width 0. Otherwise the
// ellipsis takes one of the columns, so "abcd" at 3 keeps "ab".
TEST(Text, Ellipsize) {
    struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "ab…"},
        {"abcd", 1, "…"},
        {"abcd", 0, ""},
        {"", 0, ""},
        // The wide character does not fit the first two columns: one column short.
        {"a中b", 3, "a…"},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301…"},
        {"a\u0301", 1, "a\u0301"},
        {"\u0301", 0, "\u0301"},
        {std::string(1 << 20, 'x'), 4, "xxx…"},
        {std::string(1 << 20, 'x') + "\xff", (1u << 20) + 1, std::string(1 << 20, 'x') + "\xff"},
    };
    // The substr keeps the megabyte inputs out of failure messages.
    for (const auto& c : cases)
        EXPECT_EQ(ellipsize(c.text, c.max), c.expected) << c.text.substr(0, 20) << " " << c.max;
}

// Width 0 turns wrapping off. A word longer than the width is split, but a wide character never
// is: at width 3 each row holds one, since two need four columns.
TEST(Text, WrapLine) {
    struct {
        std::string line;
        std::size_t width;
        Lines expected;
    } cases[] = {
        {"ab cdefgh", 5, {"ab", "cdefg", "h"}},
        {"  ab", 10, {"  ab"}},
        {"", 5, {""}},
        {"abcde ", 5, {"abcde", ""}},
        {"abc def", 0, {"abc def"}},
        {"aa bb cc", 5, {"aa bb", "cc"}},
        {"a  b", 10, {"a  b"}},
        // The space at the break is dropped; the one before it still fitted.
        {"aaa  bbb", 4, {"aaa ", "bbb"}},
        {"abcdefghij", 3, {"abc", "def", "ghi", "j"}},
        {"中文字 x", 3, {"中", "文", "字", "x"}},
        {"中文 x", 4, {"中文", "x"}},
        {"e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_line(c.line, c.width), c.expected) << c.line << " " << c.width;
}

TEST(Text, WrapHard) {
    struct {
        std::string text;
        std::size_t width;
        Lines expected;
    } cases[] = {
        {"ab\n", 5, {"ab", ""}},
        {"ab cd\nef", 2, {"ab", "cd", "ef"}},
        {"\n\n", 3, {"", "", ""}},
        {"", 3, {""}},
        // "\r\n" is one break; a carriage return elsewhere is a space.
        {"ab\r\ncd\r\n", 5, {"ab", "cd", ""}},
        {"boom A\rB", 20, {"boom A B"}},
        {"aaaa\rbbbb", 5, {"aaaa", "bbbb"}},
        {"a\r\r\nb", 5, {"a ", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_hard(c.text, c.width), c.expected) << c.text;
}

// A single tilde stays while a pair is escaped, and tabs and U+0085 become spaces, unlike in
// multi_line.
TEST(Text, MarkdownLiteral) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"model_v2.5", "model\\_v2\\.5"},
        {"a\tb", "a b"},
        {"a~b", "a~b"},
        {"a~~b", "a\\~\\~b"},
        {"[x](http://e)", "\\[x\\](http\\://e)"},
        {"!#&*.:<>[\\]_`", "\\!\\#\\&\\*\\.\\:\\<\\>\\[\\\\\\]\\_\\`"},
        {"caf\xc3\xa9\xc2\x85", "caf\xc3\xa9 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(markdown_literal(c.in), c.out);
    }
}

}  // namespace
}  // namespace qarv::utils::text
