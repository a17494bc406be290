#include "ui/markdown/text.hpp"

#include <gtest/gtest.h>

#include "ui/markdown/fence.hpp"
#include "ui/theme.hpp"

namespace qarv::ui::markdown {
namespace {

Row row_of(std::u32string_view s) {
    Row r;
    for (char32_t c : s) r.push_back(StyledChar{c, {}, std::nullopt});
    return r;
}

std::vector<std::string> texts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(text::to_utf8(r));
    return out;
}

using Strings = std::vector<std::string>;

TEST(MarkdownText, WrapChars) {
    struct {
        std::u32string text;
        std::size_t width;
        Strings rows;
    } cases[] = {
        {U"", 10, {""}},
        {U"ab cd", 0, {"a", "b", "c", "d"}},
        // Words fit: 6 and 5 columns at width 10 go on two rows without trailing spaces.
        {U"abcdef abcde ", 10, {"abcdef", "abcde"}},
        // 25 columns at width 10: 10, 10, and 5 that the next word continues.
        {U"abcdefghijklmnopqrstuvwxy z", 10, {"abcdefghij", "klmnopqrst", "uvwxy z"}},
        // A double-width character at width 1 has a row of its own.
        {U"中", 1, {"中", ""}},
        {U"中a", 1, {"中", "a"}},
        // Line feeds end rows; two give an empty row between.
        {U"a\nb", 10, {"a", "b"}},
        {U"a\n\nb", 10, {"a", "", "b"}},
        {U"a b", 10, {"a b"}},
        {U"e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(text::wrap_chars(row_of(c.text), c.width)), c.rows) << text::to_utf8(row_of(c.text));
    }
}

TEST(MarkdownText, CollapseWhitespaceKeepsOneSpace) {
    EXPECT_EQ(text::collapse_ws("a\nb"), "a b");
    EXPECT_EQ(text::collapse_ws("  a \t\u3000 b\u00a0"), " a b ");
    EXPECT_EQ(text::collapse_ws(""), "");
}

TEST(MarkdownText, MergeIgnoresLinks) {
    const tui::Style red = tui::Style{}.with_fg(tui::colors::Red);
    Row r{{U'a', red, 0}, {U'b', red, std::nullopt}, {U'c', {}, std::nullopt}};
    EXPECT_EQ(text::merge(r), (std::vector<tui::Span>{tui::Span("ab", red), tui::Span("c")}));
}

TEST(MarkdownFence, LanguageWord) {
    EXPECT_EQ(fence::lang(true, "rust,ignore title=x"), "rust");
    EXPECT_EQ(fence::lang(true, "Py extra"), "Py");
    EXPECT_EQ(fence::lang(true, "c\tx"), "c");
    EXPECT_EQ(fence::lang(false, "rust"), "");
}

TEST(MarkdownFence, TabsAndPlainLines) {
    EXPECT_EQ(fence::expand_tabs("abc\tx"), "abc     x");
    EXPECT_EQ(fence::expand_tabs("abcdefgh\tx"), "abcdefgh        x");
    EXPECT_EQ(fence::expand_tabs("ab\n\tx"), "ab\n        x");
    EXPECT_EQ(fence::expand_tabs("中\tx"), "中      x");
    ui::theme::registry::set_active_index(11);
    auto lines = fence::lines("a\tb\n\nc", "no-such-language");
    const tui::Style plain = tui::Style{}.with_fg(ui::theme::code_plain());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::vector<tui::Span>{tui::Span("a       b", plain)});
    EXPECT_EQ(lines[1], std::vector<tui::Span>{tui::Span("", plain)});
    EXPECT_EQ(lines[2], std::vector<tui::Span>{tui::Span("c", plain)});
    EXPECT_EQ(fence::lines("x\n", "").size(), 2u);
}

// A language the highlighter knows gives its coloured lines, one per source
// line like the plain fallback; the tab is expanded before highlighting.
TEST(MarkdownFence, KnownLanguageIsHighlighted) {
    ui::theme::registry::set_active_index(11);
    const tui::Style plain = tui::Style{}.with_fg(ui::theme::code_plain());
    auto lines = fence::lines("def f():\n\treturn 42", "python");
    ASSERT_EQ(lines.size(), 2u);
    std::string second;
    bool coloured = false;
    for (const auto& line : lines)
        for (const auto& span : line) coloured = coloured || !(span.style == plain);
    for (const auto& span : lines[1]) second += span.content;
    EXPECT_TRUE(coloured);
    EXPECT_EQ(second, "        return 42");
}

}  // namespace
}  // namespace qarv::ui::markdown
