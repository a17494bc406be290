/*
 * Checks the path of a link from text to screen. Two helpers build rows of styled characters
 * tagged with a link index; push_row turns such a row into a line plus runs of link, column and
 * width, and screen_links turns the runs into rectangles of row, column and width within an area.
 * The index refers to targets registered with link(), so the tests register those too. The last
 * test stands apart: it splits plain text into segments with or without an address.
 */
#include "ui/markdown/links.hpp"

#include <gtest/gtest.h>

#include "ui/markdown/autolink.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::links {
namespace {

Row linked(std::u32string_view s, std::optional<std::size_t> link) {
    Row r;
    for (char32_t c : s) r.push_back(StyledChar{c, {}, link});
    return r;
}
Row cat(Row a, const Row& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LinkedLines, PushRowRecordsRuns) {
    // Columns count from the start of the line, prefix included: two of padding and the unlinked
    // "ab" put "cd" at column 4, width 2. Neighbours with different links stay separate runs even
    // when they touch.
    struct {
        std::vector<tui::Span> prefix;
        Row row;
        std::vector<links::Run> runs;
    } cases[] = {
        {{text::pad(2)}, cat(linked(U"ab", std::nullopt), linked(U"cd", 0)), {{0, 4, 2}}},
        // The same link twice in a row is one run; interrupted, two.
        {{}, cat(linked(U"ab", 0), linked(U"c", 0)), {{0, 0, 3}}},
        {{}, cat(cat(linked(U"ab", 0), linked(U" ", std::nullopt)), linked(U"c", 0)), {{0, 0, 2}, {0, 3, 1}}},
        // A double-width character adds 2; a zero-width cluster nothing.
        {{}, linked(U"a中", 1), {{1, 0, 3}}},
        {{}, linked(U"e\u0301", 0), {{0, 0, 1}}},
        {{}, cat(linked(U"a", 0), linked(U"b", 1)), {{0, 0, 1}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        LinkedLines l;
        l.link("u0");
        l.link("u1");
        l.push_row(c.prefix, c.row);
        ASSERT_EQ(l.runs().size(), 1u);
        EXPECT_EQ(l.runs()[0], c.runs) << text::to_utf8(c.row);
    }
}

TEST(LinkedLines, AppendRebasesPrefixShiftsRetainKeeps) {
    LinkedLines a;
    for (int i = 0; i < 3; ++i) a.link("a" + std::to_string(i));
    a.push(tui::Line("plain"));
    LinkedLines b;
    b.link("b0");
    b.push_row({}, linked(U"x", 0));
    // Both texts number their targets from 0; with three already in a, link 0 of b has to become
    // 3.
    a.append(b);
    ASSERT_EQ(a.len(), 2u);
    EXPECT_EQ(a.runs()[1], (std::vector<links::Run>{{3, 0, 1}}));
    EXPECT_EQ(a.targets()[3].url, "b0");

    a.prefix([](std::size_t) { return tui::Span("┃ "); });
    EXPECT_EQ(a.runs()[1], (std::vector<links::Run>{{3, 2, 1}}));
    EXPECT_EQ(a.lines()[1].text(), "┃ x");

    // Runs leave with their line, but the targets all stay, since the kept runs refer to them by
    // index.
    a.retain([](std::size_t i, const tui::Line&) { return i == 1; });
    ASSERT_EQ(a.len(), 1u);
    EXPECT_EQ(a.runs()[0], (std::vector<links::Run>{{3, 2, 1}}));
    EXPECT_EQ(a.targets().size(), 4u);
}

TEST(ScreenLinks, SkipClipAndWrappedLines) {
    LinkedLines l;
    l.link("first");
    l.link("edge");
    l.link("beyond");
    l.link("below");
    for (int i = 0; i < 5; ++i) l.push(tui::Line("skipped"));
    l.push_row({text::pad(1)}, linked(U"abc", 0));            // sixth row: the area's first row
    l.push_row({text::pad(8)}, linked(U"abcd", 1));           // cut at the right edge (width 10)
    l.push_row({text::pad(10)}, linked(U"x", 2));             // starts at the edge: dropped
    l.push_row({}, linked(U"z", 3));                          // the area's fourth row: outside
    // The area spans columns 5 to 14 and rows 20 to 22, and skipping five lines puts the sixth at
    // row 20. The link "edge" starts at 5 + 8 = 13, which leaves 2 of its 4 columns.
    auto links = screen_links(l, true, tui::Rect(5, 20, 10, 3), 5);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].url, "first");
    EXPECT_EQ(links[0].rects, (std::vector<Rect>{{20, 6, 3}}));
    EXPECT_EQ(links[1].url, "edge");
    EXPECT_EQ(links[1].rects, (std::vector<Rect>{{21, 13, 2}}));
    EXPECT_TRUE(links[0].contains(8, 20));
    EXPECT_FALSE(links[0].contains(9, 20));

    // Not prewrapped: a line that takes two rows places no links and pushes later rows down.
    LinkedLines w;
    w.link("wrapped");
    w.link("after");
    // At width 6 the three words take rows 0 to 2, which puts "after" on row 3.
    w.push_row({}, linked(U"aaaa bbbb cccc", 0));
    w.push_row({}, linked(U"x", 1));
    auto wl = screen_links(w, false, tui::Rect(0, 0, 6, 10), 0);
    ASSERT_EQ(wl.size(), 1u);
    EXPECT_EQ(wl[0].url, "after");
    EXPECT_EQ(wl[0].rects, (std::vector<Rect>{{3, 0, 1}}));
    EXPECT_TRUE(screen_links(LinkedLines{}, true, tui::Rect(0, 0, 6, 10), 0).empty());
}

TEST(ScreenLinks, PaintHoverSkipsCellsOutsideTheBuffer) {
    ui::theme::registry::set_active_index(11);
    tui::Buffer buf(tui::Rect(0, 0, 4, 2));
    // The first rectangle covers columns 2 to 6 of row 0, of which the buffer has 2 and 3; the
    // second lies on row 9, below the buffer.
    Link link{"u", {{0, 2, 5}, {9, 0, 2}}, Kind::Url};
    link.paint_hover(buf);
    const tui::Style hover = ui::theme::link_hover_style();
    EXPECT_EQ(buf.cell(2, 0)->fg, *hover.fg);
    EXPECT_EQ(buf.cell(3, 0)->fg, *hover.fg);
    EXPECT_NE(buf.cell(1, 0)->fg, *hover.fg);
}

TEST(Autolink, Split) {
    using autolink::Segment;
    using S = std::vector<Segment>;
    struct {
        std::string text;
        S segments;
    } cases[] = {
        {"https://x", {{"https://x", "https://x"}}},
        {"https://", {{"https://", std::nullopt}}},
        {"mail me@host.de now", {{"mail ", std::nullopt}, {"me@host.de", "mailto:me@host.de"}, {" now", std::nullopt}}},
        {"notes.txt2 file.json", {{"notes.txt2 file.json", std::nullopt}}},
        {"(see example.com).", {{"(see ", std::nullopt}, {"example.com", "http://example.com"}, {").", std::nullopt}}},
        // A source file name with a two-letter extension reads as a host.
        {"edit main.rs", {{"edit ", std::nullopt}, {"main.rs", "http://main.rs"}}},
        {"a.b/path?q=1", {{"a.b/path?q=1", std::nullopt}}},
        {"ab.cd/path?q=1", {{"ab.cd/path?q=1", "http://ab.cd/path?q=1"}}},
        {"x@y", {{"x@y", std::nullopt}}},
        {"@user.com", {{"@user.com", std::nullopt}}},
        {"a@b.com/x", {{"a@b.com/x", std::nullopt}}},
        {"site.museum", {{"site.museum", "http://site.museum"}}},
        {"SITE.COM", {{"SITE.COM", "http://SITE.COM"}}},
        {"", {{"", std::nullopt}}},
    };
    for (const auto& c : cases) EXPECT_EQ(autolink::split(c.text), c.segments) << c.text;
}

}  // namespace
}  // namespace qarv::ui::markdown::links
