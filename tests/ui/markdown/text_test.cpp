#include "ui/markdown/text.hpp"

#include <gtest/gtest.h>

#include "support/highlight_budget.hpp"
#include "tui/unicode.hpp"
#include "ui/markdown/fence.hpp"
#include "ui/theme/theme.hpp"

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
        const Row row = row_of(c.text);
        EXPECT_EQ(texts(text::wrap_chars(row, c.width)), c.rows) << text::to_utf8(row);
        // The ranges and the count describe the same rows.
        std::vector<std::string> pieces;
        for (const auto& p : text::wrap_pieces(row, c.width)) {
            pieces.push_back(text::to_utf8(RowView(row).subspan(p.begin, p.end - p.begin)));
        }
        EXPECT_EQ(pieces, c.rows) << text::to_utf8(row);
        EXPECT_EQ(text::wrap_count(row, c.width), c.rows.size()) << text::to_utf8(row);
    }
}

// Clusters and widths agree with the toolkit's own segmentation, also for
// clusters longer than a few characters and for ASCII next to combining marks.
TEST(MarkdownText, ClustersFollowTheToolkit) {
    const std::u32string texts[] = {
        U"plain words",
        U"e\u0301a\u0300\u0316b",
        U"a" + std::u32string(12, U'\u0301') + U"z",
        U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 family",
        U"\U0001F1E9\U0001F1EA\U0001F1EB x",
        U"\u2764\uFE0F \u4E2D\u6587 \u2502 \u2500\u2500",
        U"\u0600x \u1100\u1161\u11A8",
    };
    for (const auto& t : texts) {
        const Row row = row_of(t);
        const std::string utf8 = text::to_utf8(row);
        std::vector<std::pair<std::size_t, std::size_t>> expected;
        std::size_t total = 0;
        for (auto g : tui::graphemes(utf8)) {
            const auto w = static_cast<std::size_t>(tui::grapheme_width(g));
            expected.emplace_back(text::decode(g).size(), w);
            total += w;
        }
        const auto got = text::word_widths(row, 0, row.size());
        EXPECT_EQ(got.clusters, expected) << utf8;
        EXPECT_EQ(got.total, total) << utf8;
        EXPECT_EQ(text::cell_width(row), static_cast<std::size_t>(tui::display_width(utf8))) << utf8;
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
    qarv::test::LiftedHighlightBudget lifted;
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
