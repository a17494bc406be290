#include "ui/markdown/cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/highlight.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::cache {
namespace {

LinkedLines one_line(std::string text) {
    LinkedLines l;
    l.push(tui::Line(std::move(text)));
    return l;
}

TEST(MarkdownCache, HitsMissesAndStaleRevisions) {
    MarkdownCache c;
    auto a = c.prepare(0, 1, 40, 11, {"one", "two"});
    EXPECT_EQ(a->lines.lines().back().text(), "  one two");
    EXPECT_EQ(c.prepare(0, 1, 40, 11, {"ignored: the key decides"}), a);
    // Another width is another entry; a miss drops the entry's other preparations
    // at the same width (older revisions and other themes alike).
    EXPECT_NE(c.prepare(0, 1, 50, 11, {"one"}), a);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_NE(c.prepare(0, 1, 40, 12, {"one"}), a);
    EXPECT_EQ(c.size(), 2u);
    auto b = c.prepare(0, 2, 40, 11, {"three"});
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(b->lines.lines().back().text(), "  three");
    // Theme indices above the table's count are clamped.
    EXPECT_EQ(c.prepare(0, 2, 40, 99, {"x"}), c.prepare(0, 2, 40, 20, {"y"}));

    int built = 0;
    auto lines = c.prepare_lines(5, 1, 40, 11, [&] { ++built; return one_line("tool body"); });
    EXPECT_EQ(c.prepare_lines(5, 1, 40, 11, [&] { ++built; return one_line("again"); }), lines);
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(lines->fits_width);
    EXPECT_TRUE(lines->cells.empty());
    c.remove_stale(5, 40);
    c.prepare_lines(5, 1, 40, 11, [&] { ++built; return one_line("again"); });
    EXPECT_EQ(built, 2);
}

// A preparation that drew a code block plain while its grammar compiled
// elsewhere is a hit until a compile finishes, then prepared again.
TEST(MarkdownCache, PlainCodeIsPreparedAgainOnceItsGrammarIsCompiled) {
    std::vector<std::function<void()>> jobs;
    highlight::defer_compiles([&](std::function<void()> job) { jobs.push_back(std::move(job)); }, {});
    // A language no other test compiles, so that its grammar is not ready yet.
    const std::vector<std::string> source{"```ocaml\nlet x = 1\n```"};
    MarkdownCache c;
    auto plain = c.prepare(0, 1, 40, 11, source);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(c.prepare(0, 1, 40, 11, source), plain) << "a hit while the compile is under way";
    jobs.front()();
    highlight::defer_compiles({}, {});
    auto coloured = c.prepare(0, 1, 40, 11, source);
    EXPECT_NE(coloured, plain);
    EXPECT_EQ(c.prepare(0, 1, 40, 11, source), coloured);
    EXPECT_EQ(c.size(), 1u);
    ASSERT_EQ(coloured->lines.lines().size(), plain->lines.lines().size());
    bool styled_apart = false;
    for (std::size_t i = 0; i < plain->lines.lines().size(); ++i)
        styled_apart = styled_apart || coloured->lines.lines()[i].spans != plain->lines.lines()[i].spans;
    EXPECT_TRUE(styled_apart);
}

// A long message that drew a fence plain while its grammar compiled, and kept
// it as it grew: once the compile is done it reads as the whole text prepared
// then, its fence highlighted.
TEST(MarkdownCache, KeptPlainCodeIsDrawnAgainOnceItsGrammarIsCompiled) {
    theme::registry::set_active_index(11);
    std::vector<std::function<void()>> jobs;
    highlight::defer_compiles([&](std::function<void()> job) { jobs.push_back(std::move(job)); }, {});
    std::string filler;
    for (int i = 0; i < 90; ++i) filler += "Paragraph " + std::to_string(i) + " with some words in it.\n\n";
    // A language no other test draws, so that its grammar is not ready yet.
    const std::string text = filler + "```erlang\n-module(m).\nf(X) -> X + 1.\n```\n\n" + filler + filler;
    MarkdownCache c;
    std::uint64_t revision = 0;
    for (std::size_t end = 400; end < text.size(); end += 400) c.prepare_text(0, ++revision, 60, 11, text.substr(0, end));
    ASSERT_EQ(jobs.size(), 1u);
    jobs.front()();
    highlight::defer_compiles({}, {});
    const std::string whole = text + "end\n";
    auto got = c.prepare_text(0, ++revision, 60, 11, whole);
    const PreparedMarkdown want = prepare(whole, 60, TRANSCRIPT_OPTIONS, false);
    ASSERT_EQ(got->lines.lines().size(), want.lines.lines().size());
    for (std::size_t i = 0; i < want.lines.lines().size(); ++i)
        ASSERT_EQ(got->lines.lines()[i], want.lines.lines()[i]) << "line " << i;
}

TEST(MarkdownCache, LeastRecentlyUsedOut) {
    MarkdownCache c;
    std::vector<Shared> first;
    for (std::size_t i = 0; i < MAX_CACHED_ENTRIES; ++i) first.push_back(c.prepare(i, 1, 40, 11, {"x"}));
    EXPECT_EQ(c.size(), MAX_CACHED_ENTRIES);
    c.prepare(0, 1, 40, 11, {"x"});                   // entry 0 is now the most recent
    c.prepare(MAX_CACHED_ENTRIES, 1, 40, 11, {"x"});  // the 65th evicts entry 1
    EXPECT_EQ(c.size(), MAX_CACHED_ENTRIES);
    EXPECT_EQ(c.prepare(0, 1, 40, 11, {"x"}), first[0]);
    EXPECT_NE(c.prepare(1, 1, 40, 11, {"x"}), first[1]);
}

TEST(MarkdownCache, ByteBudget) {
    MarkdownCache c;
    // About 3 MiB each: the third evicts the first; one over 8 MiB is never stored.
    const std::string big(3 * 1024 * 1024, 'a');
    auto build = [&] { return one_line(big); };
    auto a = c.prepare_lines(0, 1, 40, 11, build);
    c.prepare_lines(1, 1, 40, 11, build);
    EXPECT_EQ(c.size(), 2u);
    c.prepare_lines(2, 1, 40, 11, build);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_LE(c.total_bytes(), MAX_CACHED_BYTES);
    EXPECT_NE(c.prepare_lines(0, 1, 40, 11, build), a);

    const std::string huge(9 * 1024 * 1024, 'a');
    const std::size_t before = c.size();
    auto h = c.prepare_lines(9, 1, 40, 11, [&] { return one_line(huge); });
    EXPECT_GT(h->retained_bytes(), MAX_CACHED_BYTES);
    EXPECT_NE(c.prepare_lines(9, 1, 40, 11, [&] { return one_line(huge); }), h);
    EXPECT_LE(c.size(), before);
}

// A message still growing stays whatever its size, so that each chunk
// continues it, and it pushes no other entry out; once a request finds it
// settled the byte bound decides, as for any other.
TEST(MarkdownCache, AGrowingMessageStaysWhateverItsSize) {
    theme::registry::set_active_index(11);
    const std::string block = "| name | kind | size |\n|---|---|---|\n| id | text | 8 |\n| revision | u64 | 8 |\n\n"
                              "```cpp\nwrite_compact(value, out);\n```\n\nThen the next step.\n\n";
    std::string text;
    while (text.size() < 200 * 1024) text += block;
    MarkdownCache c;
    const auto other = c.prepare(1, 1, 60, 11, {"another message"});
    std::uint64_t revision = 0;
    Shared last;
    for (std::size_t end = 8 * 1024; end <= text.size(); end += 8 * 1024) {
        last.reset();  // as a frame lets it go, so that the next chunk changes it in place
        last = c.prepare_text(0, ++revision, 60, 11, std::string_view(text).substr(0, end), true);
        ASSERT_TRUE(c.holds(0, 60, 11)) << "bytes " << end;
        ASSERT_EQ(c.prepare(1, 1, 60, 11, {"ignored"}), other) << "bytes " << end;
    }
    ASSERT_GT(last->retained_bytes(), MAX_CACHED_BYTES);
    EXPECT_LE(c.total_bytes(), MAX_CACHED_BYTES);
    EXPECT_EQ(c.prepare_text(0, revision, 60, 11, "ignored", true), last) << "a hit while it grows";
    // Settled at the same revision: handed out once more, then no longer kept.
    EXPECT_EQ(c.prepare_text(0, revision, 60, 11, "ignored", false), last);
    EXPECT_FALSE(c.holds(0, 60, 11));
    EXPECT_LE(c.total_bytes(), MAX_CACHED_BYTES);
}

// Preparations a frame did not use go once they are over the undrawn bound;
// those it used stay, and one prepared again draws the same rows.
TEST(MarkdownCache, FramesKeepWhatTheyDrewAndRedrawTheSameRows) {
    MarkdownCache c;
    // A third of the undrawn bound or so each: a heading, a list, a table and a code block.
    std::string doc = "# Notes\n\n- one *two* [three](https://example.org)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    doc += "```python\n";
    for (int i = 0; i < 1500; ++i) doc += "value_" + std::to_string(i) + " = f(" + std::to_string(i) + ")  # listed\n";
    doc += "```\n";
    const std::vector<std::string> parts{doc};
    std::vector<Shared> first;
    for (std::size_t i = 0; i < 6; ++i) first.push_back(c.prepare(i, 1, 60, 11, parts));
    ASSERT_GT(first[0]->retained_bytes(), MAX_UNDRAWN_BYTES / 6);
    ASSERT_LT(first[0]->retained_bytes(), MAX_UNDRAWN_BYTES);
    ASSERT_EQ(c.size(), 6u) << "one frame keeps up to the whole bound";
    ASSERT_GT(c.total_bytes(), MAX_UNDRAWN_BYTES);

    c.start_frame();  // all six were used by the frame that ended
    EXPECT_EQ(c.size(), 6u);
    EXPECT_EQ(c.prepare(5, 1, 60, 11, parts), first[5]);
    c.start_frame();  // the last frame used only entry 5
    EXPECT_LE(c.total_bytes(), MAX_UNDRAWN_BYTES);
    EXPECT_EQ(c.prepare(5, 1, 60, 11, parts), first[5]);

    auto again = c.prepare(0, 1, 60, 11, parts);
    EXPECT_NE(again, first[0]) << "evicted, then prepared again";
    EXPECT_EQ(again->lines.lines(), first[0]->lines.lines());
    EXPECT_EQ(again->lines.runs(), first[0]->lines.runs());
    EXPECT_EQ(again->lines.targets(), first[0]->lines.targets());
    ASSERT_EQ(again->cells.size(), first[0]->cells.size());
    for (std::size_t i = 0; i < again->cells.size(); ++i) {
        EXPECT_EQ(again->cells[i].spans, first[0]->cells[i].spans);
        EXPECT_EQ(*again->cells[i].text, *first[0]->cells[i].text);
    }
}

}  // namespace
}  // namespace qarv::ui::markdown::cache
