// A text prepared chunk by chunk (as a streamed answer is) must read exactly
// as the whole text prepared at once, after every chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/highlight_budget.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown {
namespace {

std::string dump(const PreparedMarkdown& p) {
    std::string out;
    for (const auto& l : p.lines.lines()) out += "[" + l.text() + "]\n";
    return out;
}

void expect_same(const PreparedMarkdown& got, const PreparedMarkdown& want, const std::string& where) {
    ASSERT_EQ(got.lines.len(), want.lines.len()) << where << "\n" << dump(got) << "----\n" << dump(want);
    for (std::size_t i = 0; i < want.lines.len(); ++i) {
        ASSERT_EQ(got.lines.lines()[i], want.lines.lines()[i]) << where << " line " << i;
    }
    EXPECT_EQ(got.lines.runs(), want.lines.runs()) << where;
    EXPECT_EQ(got.lines.targets(), want.lines.targets()) << where;
    EXPECT_EQ(got.fits_width, want.fits_width) << where;
    ASSERT_EQ(got.cells.size(), want.cells.size()) << where;
    for (std::size_t i = 0; i < want.cells.size(); ++i) {
        const auto& g = got.cells[i];
        const auto& w = want.cells[i];
        EXPECT_EQ(g.spans, w.spans) << where << " cell " << i;
        EXPECT_EQ(*g.text, *w.text) << where << " cell " << i;
        EXPECT_EQ(std::tie(g.table, g.row, g.col, g.x, g.y, g.width, g.height),
                  std::tie(w.table, w.row, w.col, w.x, w.y, w.width, w.height))
            << where << " cell " << i;
    }
}

// Each source is streamed in chunks of several sizes, and compared after each.
TEST(PrepareContinued, EveryChunkReadsAsTheWholeText) {
    theme::registry::set_active_index(11);
    const std::string wide_row = [] {
        std::string r = "|";
        for (int i = 0; i < 300; ++i) r += " c |";
        return r;
    }();
    const std::vector<std::string> sources = {
        // Headings, paragraphs, a rule, quotes, links and a bare address.
        "# Title\n\nSome *text* with a [link](https://a.example).\n\n---\n\n> quoted\n> more\n\n"
        "Setext\n======\n\nSee https://b.example/x. and more.\n\n## Next\n\ntail text\n",
        // A fenced block with blank lines inside it, one left open, a tilde fence.
        "Intro.\n\n```cpp\nint a;\n\nint b;\n\n```\n\nafter\n\n~~~\n\n  code\n\n~~~\n\n```python\n\nx = 1\n\ny",
        // Lists: tight, loose (a blank line between items), nested, ordered, and a
        // list that a paragraph at column 0 ends.
        "- one\n- two\n\n- three after a blank\n\n  continued item\n\n    indented in item\n\n"
        "1. first\n2. second\n   - nested\n\n     more nested\n\nparagraph\n\n- again\n",
        // Tables, one after a paragraph without a blank line, one in a list item.
        "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\ntext\n| x | y |\n|---|---|\n| 5 | 6 |\n\n"
        "- item\n\n  | p | q |\n  |---|---|\n  | 7 | 8 |\n\n| wide | table |\n|:-|-:|\n| " +
            std::string(120, 'w') + " | z |\n",
        // Link reference definitions: used before they are defined, after, in a
        // list item, with the destination on the next line, and one inside code.
        "See [early] and [late][l].\n\n[early]: https://early.example\n\nUse [early] again.\n\n"
        "```\n[code]: not a definition\n```\n\n[code] stays text.\n\n- [inlist]: https://list.example\n\n"
        "[inlist] and [next]\n\n[next]:\n  https://next.example\n\n[l]: https://late.example \"t\"\n\nend [l]\n",
        // HTML blocks that span blank lines, and an indented code block.
        "<div>\nhtml\n</div>\n\n<!--\n\ncomment\n\n-->\n\nafter html\n\n    indented code\n\n    more\n\nplain\n",
        // A table too wide to be a table, inside fences and out.
        "before\n\n" + wide_row + "\n|" + std::string(300, '-') + "|\n\nbetween\n\n```\n" + wide_row + "\n```\n\nend\n",
        // Lines that look like definitions but are none: in a fence, in indented
        // code, in an HTML block, and continuing a paragraph. The later use stays text.
        "Here is the file:\n\n~~~\n[foo]: https://f.example\n~~~\n\nThat line is inside a code block.\n\n"
        "See [foo] here.\n",
        "Here is the file:\n\n    [foo]: https://f.example\n\nThat line is indented code.\n\nSee [foo] here.\n",
        "Here is the file:\n\n<div>\n[foo]: https://f.example\n</div>\n\nThat was HTML.\n\nSee [foo] here.\n",
        "A paragraph goes on\n[foo]: https://f.example\n\nThat line was part of it.\n\nSee [foo] here.\n",
        // Hard breaks, inline code, emphasis across lines, non-ASCII text and images.
        "line one  \nline two\\\nline three `code  span`\n\n*emph\nacross* **strong**\n\n"
        "Größe 表 ~~gone~~ ![alt](https://img.example/p.png)\n\n[![inner](i.png)](https://outer.example)\n",
    };
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const std::string& source = sources[s];
        for (std::size_t chunk : {1u, 7u, 64u, 400u}) {
            PreparedMarkdown p;
            Continuation c;
            for (std::size_t end = 0; end < source.size() + chunk; end += chunk) {
                const std::string_view text = std::string_view(source).substr(0, std::min(end, source.size()));
                prepare_continued(p, c, text, 60, TRANSCRIPT_OPTIONS);
                const std::string where = "source " + std::to_string(s) + ", chunk " + std::to_string(chunk) +
                                          ", bytes " + std::to_string(text.size());
                const PreparedMarkdown whole = prepare(text, 60, TRANSCRIPT_OPTIONS, false);
                expect_same(p, whole, where);
                // The kept part's bytes are counted once, as they were.
                EXPECT_EQ(p.retained_bytes(c.lines, c.cells, c.targets, c.bytes), p.retained_bytes()) << where;
                if (HasFatalFailure() || HasFailure()) return;
            }
            // Only what follows the kept bytes is parsed again: a long text keeps most of itself.
            if (s == 0) {
                EXPECT_GT(c.source_end, 0u);
            }
        }
    }
}

// A link reference definition late in a long text turns earlier uses of its
// label into links, however far back they are; one no earlier text uses
// changes nothing before it. Labels match case folded and with white space
// collapsed, also through characters beyond ASCII that fold to ASCII.
TEST(PrepareContinued, LateDefinitionsReachBackThroughALongText) {
    theme::registry::set_active_index(11);
    std::string filler;
    for (int i = 0; i < 90; ++i) filler += "Paragraph " + std::to_string(i) + " with some words in it, and more words.\n\n";
    const std::string source = "# Start\n\n" + filler + "Use [Foo  Bar] and [\xEF\xAC\x81le] and [\xE2\x84\xAA]elvin.\n\n" +
                               filler + "- [esc\\[aped] in a list\n\n" + filler + "[unused]: https://u.example\n\n" +
                               filler + "[foo\n bar]: https://foo.example\n\n[file]: https://file.example\n\n" +
                               "[k]: https://k.example\n\n[esc\\[aped]: https://esc.example\n\nend\n";
    ASSERT_GT(filler.size(), Continuation::kPlaceBytes);
    for (std::size_t chunk : {std::size_t{97}, std::size_t{400}, source.size()}) {
        PreparedMarkdown p;
        Continuation c;
        // The largest chunk prepares all but the last lines at once, then the rest.
        std::vector<std::size_t> ends;
        if (chunk == source.size()) {
            ends = {source.size() - 120, source.size()};
        } else {
            for (std::size_t end = chunk; end < source.size() + chunk; end += chunk) ends.push_back(std::min(end, source.size()));
        }
        for (std::size_t end : ends) {
            const std::string_view text = std::string_view(source).substr(0, end);
            prepare_continued(p, c, text, 60, TRANSCRIPT_OPTIONS);
            const std::string where = "chunk " + std::to_string(chunk) + ", bytes " + std::to_string(end);
            expect_same(p, prepare(text, 60, TRANSCRIPT_OPTIONS, false), where);
            EXPECT_EQ(p.retained_bytes(c.lines, c.cells, c.targets, c.bytes), p.retained_bytes()) << where;
            if (HasFailure()) return;
        }
        EXPECT_EQ(p.lines.targets().size(), 4u) << "each defined label used is a link";
    }
}

// Code and links drawn again by a continued preparation read as a whole
// preparation in a fresh process: the whole texts are prepared first, each
// with the highlighter's cache and its growing state forgotten, and only then
// is the text streamed, so that nothing the stream keeps (tokenising on from
// a fence's last whole line, code blocks drawn before, what each label linked
// to) can hide behind a cached answer. Fences grow line by line and close
// later, a line of code is completed across chunks, the same code comes in
// two languages, a grammar's state carries over into embedded languages, and
// late definitions draw code again: one whose destination grows chunk by
// chunk, one that a later chunk makes no definition, one that repeats a
// label defined before.
TEST(PrepareContinued, CodeAndLinksDrawnAgainReadAsAFreshPreparation) {
    qarv::test::LiftedHighlightBudget lifted;
    theme::registry::set_active_index(11);
    const std::vector<std::string> sources = {
        "Intro with [early], [gone] and [twice].\n\n```cpp\nint a = 1; /* a comment\n   over lines */ int b;\n"
        "auto s = R\"(raw\nstring)\";\n```\n\nBetween.\n\n```python\nint a = 1; /* a comment\n"
        "s = '''a\nb'''\n```\n\n[twice]: https://first.example\n\n```python\ndef f(x):\n"
        "    \"\"\"doc\n    more\"\"\"\n    return x\n```\n\n[early]: https://early.example/a/longer/path\n"
        "[twice]: https://second.example\n[gone]: /dest then junk\n\nSee [gone].\n\n```cpp\nint tail; // open\n",
        "````markdown\n# Title\n\n```cpp\nint a; /* x\ny */\n```\n\n```python\ns = '''q\nr'''\n```\n````\n\n"
        "Use [m].\n\n```html\n<p>x</p>\n<script>\nvar a = \"<p>\";\n/* c\nd */\n</script>\n<style>\np { color: red; }\n"
        "</style>\n```\n\n[m]: https://m.example\n\n- item\n\n  ```sh\n  echo \"$HOME\" # c\n  ```\n",
    };
    auto fresh = [](std::string_view text) {
        highlight::set_registry(nullptr);  // forgets what this thread tokenised last
        highlight::cache::CACHE().clear();
        PreparedMarkdown whole = prepare(text, 60, TRANSCRIPT_OPTIONS, false);
        highlight::set_registry(nullptr);
        highlight::cache::CACHE().clear();
        return whole;
    };
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const std::string& source = sources[s];
        for (std::size_t chunk : {1u, 5u, 23u}) {
            std::vector<std::size_t> ends;
            for (std::size_t end = chunk; end < source.size() + chunk; end += chunk) ends.push_back(std::min(end, source.size()));
            std::vector<PreparedMarkdown> want;
            for (std::size_t end : ends) want.push_back(fresh(std::string_view(source).substr(0, end)));
            PreparedMarkdown p;
            Continuation c;
            for (std::size_t i = 0; i < ends.size(); ++i) {
                prepare_continued(p, c, std::string_view(source).substr(0, ends[i]), 60, TRANSCRIPT_OPTIONS);
                expect_same(p, want[i], "source " + std::to_string(s) + ", chunk " + std::to_string(chunk) +
                                            ", bytes " + std::to_string(ends[i]));
                if (HasFailure()) return;
            }
        }
    }
    highlight::cache::CACHE().clear();
}

// A text that is not the old one continued (another entry at the same place,
// an edit) is prepared afresh.
TEST(PrepareContinued, AnotherTextStartsAgain) {
    theme::registry::set_active_index(11);
    PreparedMarkdown p;
    Continuation c;
    const std::string a = "# One\n\nfirst paragraph\n\nsecond paragraph\n\nthird\n";
    prepare_continued(p, c, a, 40, TRANSCRIPT_OPTIONS);
    EXPECT_GT(c.source_end, 0u);
    const std::string b = "# Two\n\nfirst paragraph\n\nsecond paragraph\n\nthird\n";
    prepare_continued(p, c, b, 40, TRANSCRIPT_OPTIONS);
    expect_same(p, prepare(b, 40, TRANSCRIPT_OPTIONS, false), "edited");
    prepare_continued(p, c, "short", 40, TRANSCRIPT_OPTIONS);
    expect_same(p, prepare("short", 40, TRANSCRIPT_OPTIONS, false), "shorter");
}

}  // namespace
}  // namespace qarv::ui::markdown
