#include "ui/markdown.hpp"

#include <gtest/gtest.h>

#include "ui/markdown/render.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown {
namespace {

using Strings = std::vector<std::string>;

Strings texts(const std::vector<tui::Line>& lines) {
    Strings out;
    for (const auto& l : lines) out.push_back(l.text());
    return out;
}
Strings texts(const PreparedMarkdown& p) { return texts(p.lines.lines()); }

class Markdown : public ::testing::Test {
protected:
    void SetUp() override { theme::registry::set_active_index(11); }
};

TEST_F(Markdown, BlockSpacing) {
    struct {
        std::string source;
        std::uint16_t width;
        RenderOptions options;
        bool compact;
        Strings lines;
    } cases[] = {
        {"", 40, TRANSCRIPT_OPTIONS, false, {}},
        // Lead line plus two before a first-level heading, one after; nothing after the last block.
        {"# Title\n\npara", 40, TRANSCRIPT_OPTIONS, false,
         {"", "", "", std::string(17, ' ') + "Title", "", "  para"}},
        // Compact: one lead line, no heading margins.
        {"# Title\n\npara", 40, TRANSCRIPT_OPTIONS, true, {"", std::string(17, ' ') + "Title", "  para"}},
        {"one\n\ntwo\n## Sub", 40, TRANSCRIPT_OPTIONS, false, {"", "  one", "", "  two", "", "", "  Sub"}},
        {"### Three\ntext", 40, TRANSCRIPT_OPTIONS, false, {"", "", "  Three", "", "  text"}},
        {"a\n\n---\n\nb", 30, TRANSCRIPT_OPTIONS, false,
         {"", "  a", "", "  " + [] { std::string s; for (int i = 0; i < 26; ++i) s += "─"; return s; }(), "", "  b"}},
        // Widget mode: no lead line, a rule is a blank line, one blank line after the last block.
        {"a\n\n---", 30, WIDGET_OPTIONS, false, {"  a", "", "", ""}},
        {"> quoted text here", 10, TRANSCRIPT_OPTIONS, false, {"", "", "  ▌ quot", "  ▌ ed", "  ▌ text", "  ▌ here"}},
        // A wide first-level heading wraps and each row is centred on its own.
        {"# aaaa bb", 10, TRANSCRIPT_OPTIONS, false, {"", "", "", "   aaaa", "    bb"}},
        {"text", 0, GUTTER_OPTIONS, false, {"", "t", "e", "x", "t"}},
        {"```\ncode\n\n\n\n```", 20, TRANSCRIPT_OPTIONS, false, {"", "", "  code"}},
    };
    for (const auto& c : cases) {
        auto p = prepare(c.source, c.width, c.options, c.compact);
        EXPECT_EQ(texts(p), c.lines) << c.source;
    }
    EXPECT_TRUE(prepare("", 1, TRANSCRIPT_OPTIONS, false).fits_width);
    EXPECT_FALSE(prepare("x", 0, TRANSCRIPT_OPTIONS, false).fits_width);
    EXPECT_FALSE(prepare("| a |\n|---|\n| b |", 3, TRANSCRIPT_OPTIONS, false).fits_width);
}

TEST_F(Markdown, CommandResultAndWidget) {
    EXPECT_EQ(texts(command_result("# T\n\nbody", 20)), (Strings{"", std::string(9, ' ') + "T", "  body"}));
    EXPECT_EQ(texts(render_widget("body", 20)), (Strings{"  body", ""}));
}

TEST_F(Markdown, Lists) {
    struct {
        std::string source;
        std::uint16_t width;
        Strings lines;
    } cases[] = {
        {"- a\n  - b\n    - c\n      - d\n        - e\n          - f", 80,
         {"", "  • a", "    ▪ b", "      ‣ c", "        ⭑ d", "          ◦ e", "            • f"}},
        {"9. a\n10. b\n11. c c c", 12, {"", "  9.  a", "  10. b", "  11. c c", "      c"}},
        // An empty item keeps its marker.
        {"-\n- x", 20, {"", "  • ", "  • x"}},
        // A code block in an item is drawn at the document margin, with no blank line
        // between an item and its blocks; the order of the item's blocks is kept.
        {"1. a\n\n   ```\n   x\n   ```\n\n   b", 20, {"", "  1. a", "  x", "  b"}},
        // The item's own paragraphs are joined by a line feed.
        {"- one\n\n  two", 20, {"", "  • one", "    two"}},
        {"- # T", 20, {"", "  • ", std::string(9, ' ') + "T"}},
        {"- > q", 20, {"", "  • ", "  ▌ q"}},
        // The outer quote keeps its bar after the inner one ends.
        {"> outer\n> > inner\n>\n> after", 20, {"", "", "  ▌ outer", "", "  ▌ inner", "", "  ▌ after"}},
    };
    for (const auto& c : cases) {
        auto lines = texts(prepare(c.source, c.width, TRANSCRIPT_OPTIONS, false));
        EXPECT_EQ(lines, c.lines) << c.source;
    }
    EXPECT_EQ(render::markers(9, 3, 0), (Strings{"9.  ", "10. ", "11. "}));
    EXPECT_EQ(render::markers(std::nullopt, 1, 7), (Strings{"‣ "}));
}

TEST_F(Markdown, TableInsideAnItem) {
    auto p = prepare("- item\n\n  | a | b |\n  |---|---|\n  | 1 | 2 |", 20, TRANSCRIPT_OPTIONS, false);
    EXPECT_EQ(texts(p), (Strings{"", "  • item", "  ┌──────┬───────┐", "  │ a    │ b     │", "  ├──────┼───────┤",
                                 "  │ 1    │ 2     │", "  └──────┴───────┘"}));
    ASSERT_EQ(p.cells.size(), 4u);
    EXPECT_EQ(*p.cells[3].text, "2");
}

TEST_F(Markdown, WidgetCodeBox) {
    auto p = prepare("```\nx\n\ny\n```", 40, WIDGET_OPTIONS, false);
    const auto& lines = p.lines.lines();
    // Blank line before the block, box, x, empty, y, box, blank line after the last block.
    ASSERT_EQ(lines.size(), 7u);
    const auto bg = *theme::md_widget_fence_bg();
    EXPECT_EQ(lines[1].text(), std::string(38, ' '));
    EXPECT_EQ(lines[1].spans[1].style.bg, bg);
    EXPECT_EQ(lines[2].text(), "    x" + std::string(33, ' '));
    for (std::size_t i = 1; i < lines[2].spans.size(); ++i) EXPECT_EQ(lines[2].spans[i].style.bg, bg) << i;
    EXPECT_EQ(lines[3], tui::Line());
    EXPECT_EQ(lines[5].text(), std::string(38, ' '));
    // A long code line breaks at exactly the inner width.
    auto wrapped = prepare("```\n" + std::string(40, 'a') + "\n```", 24, TRANSCRIPT_OPTIONS, false);
    EXPECT_EQ(texts(wrapped), (Strings{"", "", "  " + std::string(20, 'a'), "  " + std::string(20, 'a')}));
}

TEST_F(Markdown, LinksImagesAndHtml) {
    auto p = prepare("See [docs](http://d.org) or example.com.", 80, TRANSCRIPT_OPTIONS, false);
    ASSERT_EQ(p.lines.targets().size(), 2u);
    EXPECT_EQ(p.lines.targets()[0].url, "http://d.org");
    EXPECT_EQ(p.lines.targets()[1].url, "http://example.com");
    EXPECT_EQ(texts(p).back(), "  See docs or example.com.");
    EXPECT_EQ(p.lines.runs().back(), (std::vector<links::Run>{{0, 6, 4}, {1, 14, 11}}));

    auto img = prepare("[![alt](i.png)](http://l.org)", 80, TRANSCRIPT_OPTIONS, false);
    ASSERT_EQ(img.lines.targets().size(), 1u);
    EXPECT_EQ(texts(img).back(), "  🖼  alt");
    EXPECT_EQ(img.lines.runs().back(), (std::vector<links::Run>{{0, 2, 6}}));

    EXPECT_EQ(texts(prepare("a <b>bold</b> c\n\n<div>\nhidden\n</div>", 80, TRANSCRIPT_OPTIONS, false)),
              (Strings{"", "  a bold c"}));
    // The parser reads "a_b" as three pieces of text; the address still takes them all.
    auto pieces = prepare("Go to example.com/a_b now", 80, TRANSCRIPT_OPTIONS, false);
    ASSERT_EQ(pieces.lines.targets().size(), 1u);
    EXPECT_EQ(pieces.lines.targets()[0].url, "http://example.com/a_b");
    EXPECT_EQ(pieces.lines.runs().back(), (std::vector<links::Run>{{0, 8, 15}}));
    // Inline code is never examined for addresses.
    EXPECT_TRUE(prepare("`main.rs`", 80, TRANSCRIPT_OPTIONS, false).lines.targets().empty());
}

TEST_F(Markdown, ControlCharactersNeverReachTheLines) {
    const std::string osc = "\x1b]52;c;AAAA\x07";
    auto p = prepare("t " + osc + " `c" + osc + "\tx`\n\n```\nz" + osc + "\n```\n\n| h" + osc + " |\n|---|\n| b |", 80,
                     TRANSCRIPT_OPTIONS, false);
    for (const auto& l : p.lines.lines()) {
        const std::string t = l.text();
        EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
        EXPECT_EQ(t.find('\x07'), std::string::npos) << t;
        EXPECT_EQ(t.find('\t'), std::string::npos) << t;
    }
    EXPECT_EQ(texts(p)[1], "  t ]52;c;AAAA c]52;c;AAAA x");
    // Borders stay aligned: every table line is as wide as the top border.
    std::size_t border = 0;
    for (const auto& l : p.lines.lines()) {
        if (l.text().find("┌") != std::string::npos) border = static_cast<std::size_t>(l.width());
        if (border && l.text().find("│") != std::string::npos) {
            EXPECT_EQ(static_cast<std::size_t>(l.width()), border);
        }
    }
}

// Code keeps tabs and line feeds and drops every other control, DEL and C1;
// bytes that are not UTF-8 are shown as replacement characters.
TEST_F(Markdown, CodeBlockControls) {
    struct {
        std::string code;
        std::string shown;
    } cases[] = {
        {"plain é 中", "plain é 中"},
        {"a\x1b[31mb", "a[31mb"},
        {"cr\r", "cr"},
        {"del\x7f!", "del!"},
        {"nel\xc2\x85!\xc2\x9f", "nel!"},
        {"nbsp\xc2\xa0!", "nbsp\xc2\xa0!"},
        {"bad\xff!", "bad\xef\xbf\xbd!"},
        {"t\tx", "t       x"},
    };
    for (const auto& c : cases) {
        auto p = prepare("```\n" + c.code + "\n```", 80, GUTTER_OPTIONS, false);
        EXPECT_EQ(texts(p), (Strings{"", "", c.shown})) << c.code;
    }
}

TEST_F(Markdown, DeepNestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "- ";
    deep += "x\n";
    auto p = prepare(deep, 80, TRANSCRIPT_OPTIONS, false);
    ASSERT_FALSE(p.lines.lines().empty());
    // The indent stops growing; the text is still there.
    EXPECT_LE(p.lines.lines().back().width(), 80);
    EXPECT_NE(p.lines.lines().back().text().find('x'), std::string::npos);

    auto quotes = prepare(std::string(100000, '>') + " q\n", 80, TRANSCRIPT_OPTIONS, false);
    EXPECT_EQ(texts(quotes).back(), "  ▌ q");
}

TEST_F(Markdown, Guttered) {
    const auto colour = tui::colors::Red;
    auto g = guttered("# Title\n\nSee example.com", 20, colour);
    EXPECT_EQ(texts(g.lines()), (Strings{"┃ Title", "┃ See example.com"}));
    EXPECT_EQ(g.lines()[0].spans[0].style.fg, colour);
    EXPECT_EQ(g.runs()[1], (std::vector<links::Run>{{0, 6, 11}}));
}

TEST_F(Markdown, WideTablesArePlainText) {
    std::string header = "|", rule = "|", body = "|";
    for (int i = 0; i < 300; ++i) {
        header += " h |";
        rule += "---|";
        body += " b |";
    }
    auto p = prepare(header + "\n" + rule + "\n" + body, 100, TRANSCRIPT_OPTIONS, false);
    EXPECT_TRUE(p.cells.empty());
    EXPECT_NE(texts(p)[1].find("| h | h |"), std::string::npos);
    // At the limit the table stays a table.
    std::string h = "|", r = "|";
    for (int i = 0; i < 256; ++i) {
        h += " h |";
        r += "---|";
    }
    EXPECT_EQ(prepare(h + "\n" + r, 100, TRANSCRIPT_OPTIONS, false).cells.size(), 256u);
}

TEST_F(Markdown, LongBlocksKeepEveryCharacter) {
    // Blocks far larger than the parser's usual buffers, one after another and
    // in two preparations in a row: nothing is lost or mixed between them.
    std::string words, code;
    for (int i = 0; i < 6000; ++i) words += "w" + std::to_string(i) + " ";
    words.pop_back();
    for (int i = 0; i < 3000; ++i) code += "line " + std::to_string(i) + "\n";
    const std::string source = words + "\n\n```\n" + code + "```\n\n" + words;
    for (int round = 0; round < 2; ++round) {
        auto p = prepare(source, 80, TRANSCRIPT_OPTIONS, false);
        std::vector<std::string> paragraphs(1);
        Strings code_lines;
        for (const auto& t : texts(p)) {
            if (t.empty()) {
                if (!paragraphs.back().empty()) paragraphs.emplace_back();
            } else if (t.rfind("  line ", 0) == 0) {
                code_lines.push_back(t.substr(2));
            } else {
                paragraphs.back() += (paragraphs.back().empty() ? "" : " ") + t.substr(2);
            }
        }
        ASSERT_EQ(code_lines.size(), 3000u);
        EXPECT_EQ(code_lines.back(), "line 2999");
        ASSERT_GE(paragraphs.size(), 2u);
        EXPECT_EQ(paragraphs.front(), words);
        EXPECT_EQ(paragraphs[paragraphs.size() - (paragraphs.back().empty() ? 2 : 1)], words);
    }
}

}  // namespace
}  // namespace qarv::ui::markdown
