/*
 * Checks the transcript view from measured rows up to painted frames and copied text. Entries are
 * measured into a cached layout, a frame paints the part in view and records scroll state and hit
 * regions in a Scene, and a selection slice renders document rows again from that cached layout.
 * Many tests compare a result that reuses state with one built from nothing, so a stale cache
 * shows as a difference. Order matters within a test: a draw must come before its regions, heights
 * or slices are read, and a change to the expanded set alone needs the layouts invalidated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fixture.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/anchor.hpp"
#include "ui/transcript/document.hpp"
#include "ui/transcript/layout.hpp"
#include "ui/transcript/table_cells.hpp"
#include "ui/transcript/viewport.hpp"

namespace {

using namespace qarv;
using namespace qarv::test::view;
using qarv::test::rows_text;
using utils::scroll::ScrollAnchor;
using utils::transcript_cache::LayoutEntry;
using utils::transcript_cache::Measure;
using utils::transcript_cache::TranscriptLayout;
namespace layout = ui::transcript::layout;

// The rows of the buffer's first `width` columns, trailing blanks removed.
std::vector<std::string> left(const tui::Buffer& buf, std::uint16_t width) {
    std::vector<std::string> out;
    for (std::uint16_t y = buf.area().y; y < buf.area().y + buf.area().height; ++y) {
        std::string row;
        // Each cell is dereferenced, so `width` must not exceed the buffer's own. Passing one
        // column less leaves out the scrollbar.
        for (std::uint16_t x = buf.area().x; x < buf.area().x + width; ++x) row += buf.cell(x, y)->symbol();
        while (!row.empty() && row.back() == ' ') row.pop_back();
        out.push_back(std::move(row));
    }
    return out;
}

// `n` counts columns, not bytes: the line character takes several bytes in UTF-8, so the string is
// built by appending it n times.
std::string rule(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "─";
    return s;
}

// --- Layout and its cache ---------------------------------------------------

struct Counting {
    std::vector<std::string> measured;
    // The measurer holds a pointer to this object, which therefore has to outlive every build that
    // uses it.
    layout::Measurer fn() {
        return [this](const transcript::TranscriptEntry& e, const ui::transcript::entry::RenderFlags&) {
            measured.emplace_back(e.id);
            // A fixed height of two rows makes the total predictable from the row count alone,
            // whatever the entry contains.
            return Measure{2, true};
        };
    }
    // Taking the list also empties it, so each expectation sees only the measurements made since
    // the last one.
    std::vector<std::string> take() { return std::exchange(measured, {}); }
};

TEST(TranscriptLayout, RendersOnlyWhatChanged) {
    transcript::Transcript t;
    t.insert(message("u", "user", "go"), false);
    t.insert(Json{{"id", "r"}, {"type", "reasoning"}, {"text", "hm"}}, false);
    t.insert(message("a", "assistant", "one"), false);
    for (const char* id : {"t1", "t2"}) t.insert(tool(id), false);
    t.insert(message("b", "assistant", "two"), false);
    utils::transcript_cache::TranscriptCache cache;
    std::set<std::string> expanded;
    Counting count;
    // The two widths are the full one and the one left beside a scrollbar. The context is set
    // before building, and each build asks for one of the two.
    cache.ensure_context(40, 39, 0, false);

    const auto& first = layout::build_with(cache, expanded, t, 40, false, count.fn());
    EXPECT_EQ(count.take().size(), first.rows.size());
    EXPECT_EQ(first.total_height, 2 * first.rows.size());
    // Rows leave no gap and do not overlap: with heights of 2, each starts two rows below the one
    // before.
    for (std::size_t i = 1; i < first.rows.size(); ++i)
        EXPECT_EQ(first.rows[i].y, first.rows[i - 1].y + first.rows[i - 1].height);

    layout::build_with(cache, expanded, t, 40, false, count.fn());
    EXPECT_TRUE(count.take().empty()) << "same revision: the stored layout";

    // Inserting an id that is already present updates that entry in place, which is how streaming
    // is imitated throughout these tests.
    t.insert(message("b", "assistant", "two, streamed further"), false);
    layout::build_with(cache, expanded, t, 40, false, count.fn());
    EXPECT_EQ(count.take(), std::vector<std::string>{"b"}) << "a streaming update renders only that entry";

    // Width 39 was already the narrow width of the earlier context, but nothing has been laid out
    // at it yet, so this build has no heights to reuse.
    cache.ensure_context(39, 38, 0, false);
    layout::build_with(cache, expanded, t, 39, false, count.fn());
    auto resized = count.take();
    EXPECT_EQ(resized.size(), first.rows.size()) << "a resize renders each entry once";
    // A set drops repeats, so equal sizes mean that no entry was measured twice.
    EXPECT_EQ(std::set<std::string>(resized.begin(), resized.end()).size(), resized.size());

    // Showing reasoning changes which entries have rows, not how the others look, so their
    // measured heights stay valid.
    t.set_show_reasoning(true);
    layout::build_with(cache, expanded, t, 39, false, count.fn());
    EXPECT_EQ(count.take(), std::vector<std::string>{"r"}) << "reasoning shown: only it is measured";

    // Index 3 is t1: u, r and a come before it. The hidden reasoning entry still counts as a
    // position in the transcript.
    ASSERT_TRUE(t.borrow(3).group.has_value());
    expanded.insert(t.borrow(3).group->id);
    // The expanded set is kept outside the transcript, so adding to it does not raise the revision
    // and the stored layout would be returned as it is. Invalidating drops layouts but keeps
    // measured heights, which is why only the two members are measured again.
    cache.invalidate_layouts();
    layout::build_with(cache, expanded, t, 39, false, count.fn());
    auto members = count.take();
    // The order in which members are measured is not part of the rule, so the ids are sorted
    // first.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"t1", "t2"})) << "expanding a group re-measures its members";

    // The set holds entry ids as well as group ids; here a single message is expanded by its own
    // id.
    expanded.insert("a");
    cache.invalidate_layouts();
    layout::build_with(cache, expanded, t, 39, false, count.fn());
    EXPECT_EQ(count.take(), std::vector<std::string>{"a"});
}

// A layout updated from the last one equals a layout built afresh, whatever
// changed in between: the rows before the first changed entry are kept, the
// changed entry is measured again and the rows after it follow.
TEST(TranscriptLayout, UpdatedLayoutEqualsAFreshBuild) {
    using transcript::Transcript;
    // The call id ties a notice to a tool entry, so the hook steps below pass "t3" and depend on
    // that tool having been inserted.
    auto notice = [](const std::string& id, const char* kind, const std::string& call) {
        return Json{{"id", id}, {"type", "notice"}, {"level", "info"}, {"message", "hook says hi"},
                    {"detail", {{"kind", kind}, {"scope", "post_tool"}, {"toolCallId", call}, {"hookName", "lint"}}}};
    };
    auto pending = [](const std::string& id, const std::string& text) {
        Json j = message(id, "user", text);
        j["pending"] = true;
        return j;
    };
    // Steps are cumulative. Each one changes the state left by those before it, so moving or
    // removing one can take away an entry that a later step looks up.
    struct Step {
        const char* name;
        std::function<void(Transcript&, std::set<std::string>&)> change;
    };
    // This is longer than both widths used below, so swapping it with "short" changes the entry's
    // height and moves the rows after it.
    const std::string long_text = "a streamed answer that wraps at the narrow widths of this test, and then some";
    const Step steps[] = {
        {"the last entry streams", [&](Transcript& t, auto&) { t.insert(message("live", "assistant", long_text), false); }},
        {"it streams on", [&](Transcript& t, auto&) { t.insert(message("live", "assistant", long_text + " more"), false); }},
        {"a queued prompt below it", [&](Transcript& t, auto&) { t.insert(pending("q1", "later"), false); }},
        {"a second queued prompt", [&](Transcript& t, auto&) { t.insert(pending("q2", "later still"), false); }},
        {"the answer streams above the queue", [&](Transcript& t, auto&) { t.insert(message("live", "assistant", "short"), false); }},
        {"the first queued prompt leaves", [](Transcript& t, auto&) { t.remove("q1"); }},
        {"an entry in the middle grows", [&](Transcript& t, auto&) { t.insert(message("a1", "assistant", long_text + long_text), false); }},
        {"a tool call joins the group", [](Transcript& t, auto&) { t.insert(tool("t3"), false); }},
        {"a member in the middle changes", [](Transcript& t, auto&) { t.insert(tool("t1", "failed"), false); }},
        {"a hook notice inside its container", [&](Transcript& t, auto&) {
             t.insert(notice("hs", "hook_run_started", "t3"), false);
             t.insert(notice("hc", "hook_completed", "t3"), false);
         }},
        {"the container closes", [&](Transcript& t, auto&) { t.insert(notice("he", "hook_run_completed", "t3"), false); }},
        {"an entry is hidden as merged", [](Transcript& t, auto&) { t.hide("a0"); }},
        {"hidden and then a stream in one frame", [&](Transcript& t, auto&) {
             // Two changes reach one build here, the hidden entry and the streamed one. An update
             // that looked only at the latest change would keep rows that are out of date.
             t.hide("u1");
             t.insert(message("live", "assistant", long_text), false);
         }},
        {"reasoning shown", [](Transcript& t, auto&) { t.set_show_reasoning(true); }},
        {"reasoning hidden and a stream", [&](Transcript& t, auto&) {
             // Hiding reasoning affects a row near the start while the stream changes another
             // entry, so the update has to begin at the earlier of the two.
             t.set_show_reasoning(false);
             t.insert(message("live", "assistant", "short again"), false);
         }},
        {"an entry moves up", [](Transcript& t, auto&) { t.move_entry(t.size() - 1, 2); }},
        {"a group expanded without a relayout, and a stream", [&](Transcript& t, std::set<std::string>& e) {
             // The group's id is read through a member, so t1 must still exist and be grouped. No
             // layout is invalidated: the stream alone causes the rebuild, which must also notice
             // the expanded group.
             e.insert(t.borrow(*t.position("t1")).group->id);
             t.insert(message("live", "assistant", long_text), false);
         }},
        {"the group collapsed without a relayout, and a later entry changes",
         [&](Transcript& t, std::set<std::string>& e) {
             // Collapsing is the reverse case, with the rebuild caused by an edit to an entry
             // other than the group's members.
             e.erase(t.borrow(*t.position("t1")).group->id);
             t.insert(message("a1", "assistant", "the answer after the group changes"), true);
         }},
        {"reasoning shown again", [](Transcript& t, auto&) { t.set_show_reasoning(true); }},
        {"a reasoning entry arrives expanded", [](Transcript& t, std::set<std::string>& e) {
             t.insert(Json{{"id", "r2"}, {"type", "reasoning"}, {"text", "a second thought that wraps around"}}, false);
             e.insert("r2");
         }},
        {"ids that name nothing here, and a later entry changes", [&](Transcript& t, std::set<std::string>& e) {
             // These ids match no entry or group of this transcript, so they must not alter the
             // result when the next edit causes a rebuild.
             e.insert("elsewhere");
             e.insert("tool-group:elsewhere");
             t.insert(message("a1", "assistant", "and once more"), true);
         }},
        {"the last entry leaves", [](Transcript& t, auto&) { t.remove(t.entries().back().id()); }},
        {"everything goes", [](Transcript& t, auto&) { t.clear(); }},
        {"and comes back", [&](Transcript& t, auto&) {
             // After the clear there are no rows to start from, so this checks that an update can
             // begin from an empty layout.
             t.insert(message("u9", "user", "again"), false);
             t.insert(message("a9", "assistant", long_text), false);
         }},
    };
    Transcript t;
    t.insert(message("u0", "user", "go"), true);
    t.insert(Json{{"id", "r"}, {"type", "reasoning"}, {"text", "thinking it over"}}, true);
    t.insert(message("a0", "assistant", "one"), true);
    for (const char* id : {"t1", "t2"}) t.insert(tool(id), true);
    t.insert(message("a1", "assistant", "two"), true);
    t.insert(message("u1", "user", "more"), true);
    std::set<std::string> expanded;
    // This cache lives through all the steps and so takes the update path; the one it is compared
    // with is created anew for each width.
    utils::transcript_cache::TranscriptCache kept;
    const std::uint16_t widths[] = {24, 23};
    auto compare = [&](const char* name) {
        // The context is set again before each comparison with unchanged values, which must not
        // cost the kept layouts their validity.
        kept.ensure_context(widths[0], widths[1], 0, false);
        for (const std::uint16_t w : widths) {
            utils::transcript_cache::TranscriptCache fresh;
            fresh.ensure_context(widths[0], widths[1], 0, false);
            const auto& want = layout::build(fresh, nullptr, expanded, t, w, false);
            // Both widths are built from the same cache in turn, so an update at one must leave
            // the other able to catch up with the same change.
            const auto& got = layout::build(kept, nullptr, expanded, t, w, false);
            EXPECT_EQ(got.rows, want.rows) << name << " at width " << w;
            EXPECT_EQ(got.total_height, want.total_height) << name << " at width " << w;
        }
    };
    // Building once before any step gives the first one a layout to update; without it that step
    // would compare two fresh builds.
    compare("first build");
    for (const auto& step : steps) {
        step.change(t, expanded);
        compare(step.name);
    }

    // A second conversation made before a layout of a first one is built and
    // changed after: drawn through the same cache, it is laid out as its own.
    Transcript first, second;
    // The two transcripts differ in entry count and text length, so rows taken from the wrong one
    // cannot match by chance.
    for (int i = 0; i < 4; ++i) second.insert(message("s" + std::to_string(i), "user", long_text), true);
    for (int i = 0; i < 2; ++i) first.insert(message("f" + std::to_string(i), "user", "short"), true);
    utils::transcript_cache::TranscriptCache shared, fresh;
    shared.ensure_context(widths[0], widths[1], 0, false);
    fresh.ensure_context(widths[0], widths[1], 0, false);
    layout::build(shared, nullptr, expanded, first, widths[0], false);
    // The change is in the last of four entries. If the stored layout of `first` were taken as the
    // starting point, the rows kept before s3 would be the short ones of the other conversation.
    second.insert(message("s3", "user", "changed"), false);
    EXPECT_EQ(layout::build(shared, nullptr, expanded, second, widths[0], false).rows,
              layout::build(fresh, nullptr, expanded, second, widths[0], false).rows);
}

TEST(TranscriptLayout, EmptyTranscriptHasNoSeparatorRow) {
    transcript::Transcript t;
    // Reasoning is hidden by default, so this transcript has an entry but no rows, which is a
    // different case from having no entries.
    t.insert(Json{{"id", "r"}, {"type", "reasoning"}, {"text", "hidden"}}, false);
    utils::transcript_cache::TranscriptCache cache;
    cache.ensure_context(40, 39, 0, false);
    const auto& l = layout::build(cache, nullptr, {}, t, 40, false);
    EXPECT_TRUE(l.rows.empty());
    ui::markdown::links::LinkedLines banner(std::vector<tui::Line>{tui::Line("B"), tui::Line("C")});
    // The height is just the two banner lines. The blank row under the banner belongs to the
    // entries and is counted only when there are some.
    EXPECT_EQ(ui::transcript::viewport::document_height(banner, l, 40), 2);
}

// A settled entry is measured plain, outside the markdown cache: it gets the
// height its highlighted drawing has, and measuring highlights nothing. An
// entry still streaming is measured through the cache, which keeps its blocks.
TEST(TranscriptLayout, SettledEntriesAreMeasuredPlainAtTheirDrawnHeight) {
    // The samples cover what could make a plain measurement differ from a highlighted drawing: a
    // tab and a wrapped code line, blank lines at the end of a fence, a table after code, a fence
    // nested in a list and an unknown language.
    const std::vector<std::string> texts = {
        "```cpp\nint main() {\n\treturn 0; // a comment long enough to wrap at forty columns\n}\n```",
        "intro\n\n```python\ndef f():\n    return 1\n\n\n```\n\ntail",
        "```rust\nfn main() {}\n```\n\n| a | b |\n|---|---|\n| `x` | y |",
        "```json\n{\"k\": [1, 2, \"three\"]}\n```\n- item\n  ```sh\n  echo hi\n  ```",
        "```nosuchlanguage\nplain\n```",
    };
    transcript::Transcript t;
    for (std::size_t i = 0; i < texts.size(); ++i) t.insert(message("m" + std::to_string(i), "assistant", texts[i]), false);
    // The fence is closed and followed by text while the message is still in progress, so the
    // cache has a finished block to keep.
    Json streaming = message("s", "assistant", "```cpp\nint streamed = 1;\n```\nmore");
    streaming["generationStatus"] = "in_progress";
    t.insert(streaming, false);

    utils::transcript_cache::TranscriptCache cache;
    cache.ensure_context(40, 39, 0, false);
    ui::markdown::cache::MarkdownCache markdown;
    // The counter covers the whole process and other tests may have raised it, so only differences
    // are compared.
    const std::uint64_t before = ui::highlight::tokenise_count();
    const auto& built = layout::build(cache, &markdown, {}, t, 40, false);
    ASSERT_EQ(built.rows.size(), texts.size() + 1);
    EXPECT_EQ(markdown.size(), 1u) << "only the streaming entry is prepared through the cache";
    // The count is read before the loop below, because drawing the entries highlights their code
    // and would hide what measuring did.
    const std::uint64_t measured = ui::highlight::tokenise_count();
    EXPECT_LE(measured - before, 1u) << "only the streaming entry's fence is highlighted";
    for (const auto& row : built.rows) {
        const auto view = t.borrow(row.index);
        const auto drawn = ui::transcript::entry::render(view, 40, {}, &markdown);
        const auto& lines = drawn.lines();
        // The layout's height came from plain text and is compared here with the rows of a
        // highlighted render at the same width, so any wrapping that depends on highlighting
        // fails.
        EXPECT_EQ(row.height, ui::transcript::viewport::measure_known(lines.lines(), lines.len(), 40, drawn.prewrapped(40)))
            << view.id;
        EXPECT_EQ(row.fits, drawn.prewrapped(40)) << view.id;
    }
    EXPECT_GT(ui::highlight::tokenise_count(), measured) << "the drawing is highlighted";
}

// Measuring equals painting: lines that `fits` accepts take one row each in
// the wrapping paragraph and paint the same cells line by line.
TEST(TranscriptViewport, FitsAgreesWithTheWrappingParagraph) {
    // The pieces mix narrow, double-width and zero-width characters with controls and a line
    // break. They also join across their edges: "a" followed by the lone accent becomes one
    // grapheme, so widths cannot simply be added piece by piece.
    const std::vector<std::string> pieces{"a", "word ", "  ", "界", "e\u0301", "\x1b", "\a", "\u0085", "\t", "🙂", "-",
                                          "\u200b", "\u2500\u2500", "\u2588", "\u259f", "\u25a0", "\u0301", "\r\n"};
    // Grapheme by grapheme, controls taking no column: what the counted fast path must agree with.
    const auto segmented = [](const tui::Line& line) {
        // Each span is split on its own, so a combining mark at the start of a span does not join
        // the last character of the one before.
        std::size_t w = 0;
        for (const auto& span : line.spans)
            tui::for_each_grapheme(span.content, [&](std::string_view g) {
                // A negative width is raised to 0 before the conversion, since as an unsigned
                // value it would become enormous.
                if (!tui::has_control(g)) w += static_cast<std::size_t>(std::max(tui::grapheme_width(g), 0));
            });
        return w;
    };
    // The seed is fixed, and values are taken with a plain modulo instead of a library
    // distribution, so a failing round number can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        std::vector<tui::Line> lines;
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            tui::Line line;
            // Zero spans is allowed, so empty lines are among the samples and must still take one
            // row.
            const int spans = static_cast<int>(rng() % 4);
            for (int k = 0; k < spans; ++k) {
                std::string text;
                const int parts = 1 + static_cast<int>(rng() % 6);
                for (int p = 0; p < parts; ++p) text += pieces[rng() % pieces.size()];
                // The colour follows the span's position, so neighbouring spans differ in style
                // and a line is not one uniform run.
                line.spans.emplace_back(text, tui::Style{}.with_fg(tui::Color::named(static_cast<std::uint8_t>(k))));
            }
            lines.push_back(std::move(line));
        }
        // This comes before the width is chosen, so the drawn width is checked for every generated
        // line, including those too wide for the rest of the round.
        for (const auto& line : lines) ASSERT_EQ(ui::transcript::drawn_width(line), segmented(line)) << "round " << round;
        const auto width = static_cast<std::uint16_t>(1 + rng() % 40);
        // The claim covers only lines that `fits` accepts. Others may wrap, and then one row per
        // line no longer holds.
        if (!ui::transcript::viewport::fits(lines, width)) continue;
        const auto height = static_cast<std::uint16_t>(lines.size());
        EXPECT_EQ(ui::transcript::viewport::measure(lines, width), height);
        EXPECT_EQ(tui::Paragraph(tui::Text(lines)).wrap(tui::Wrap{false}).line_count(width), lines.size())
            << "round " << round << " width " << width;
        tui::Buffer by_line(tui::Rect{0, 0, width, height});
        tui::Buffer wrapped(tui::Rect{0, 0, width, height});
        // The same lines are painted through both paths into buffers of equal size. The comparison
        // is of text, so it concerns where each character lands and not its colour.
        ui::transcript::paint::paint_prewrapped(by_line, lines, 0, 0, 0, width, height);
        ui::transcript::paint::paint_wrapped(wrapped, lines, 0, by_line.area());
        EXPECT_EQ(rows_text(by_line), rows_text(wrapped)) << "round " << round << " width " << width;
    }
}

// --- Region drawing ---------------------------------------------------------

class TranscriptDraw : public ::testing::Test {
protected:
    // The theme is process-wide, and colour checks in these tests need a known one, so it is set
    // before each test and index 0 is restored after.
    void SetUp() override { ui::theme::registry::set_active_index(*ui::theme::registry::index_of("textual-dark")); }
    void TearDown() override { ui::theme::registry::set_active_index(0); }
};

TEST_F(TranscriptDraw, ShortConversationSitsAgainstTheBottom) {
    Scene s;
    s.add(message("u", "user", "hello"));
    s.add(message("a", "assistant", "answer"));
    const auto buf = s.draw(30, 14);
    const auto rows = rows_text(buf);
    // Everything fits in 14 rows, so there is no scrollbar and the view counts as being at the top
    // although its content sits at the bottom.
    EXPECT_FALSE(s.scrollbar);
    EXPECT_TRUE(s.at_top);
    const auto banner = std::find(rows.begin(), rows.end(), "BANNER");
    ASSERT_NE(banner, rows.end());
    const auto b = banner - rows.begin();
    EXPECT_GT(b, 0) << "blank rows above the banner";
    // The region's origin is the screen row of document row 0. It is positive here because of the
    // blank rows above, and becomes negative once the top has scrolled out.
    EXPECT_EQ(s.region.origin, b);
    // Row b + 1 is the blank under the banner and the next two are the prompt's lead-in, so the
    // text is four rows below the banner and the rule follows it.
    EXPECT_EQ(rows[b + 1], "");
    EXPECT_EQ(rows[b + 2], "");
    EXPECT_EQ(rows[b + 3], "");
    EXPECT_EQ(rows[b + 4], "> hello");
    EXPECT_EQ(rows[b + 5], rule(30));
    EXPECT_NE(rows.back().find("answer"), std::string::npos);
    // Column 0 holds the ">" marker, while column 2 is the first letter of the prompt itself,
    // after the marker and a space.
    EXPECT_EQ(buf.cell(0, static_cast<std::uint16_t>(b + 4))->fg, tui::Color::rgb(255, 130, 5));
    EXPECT_TRUE(buf.cell(2, static_cast<std::uint16_t>(b + 4))->modifier.contains(tui::Modifier::BOLD));
}

TEST_F(TranscriptDraw, OverflowIsOneColumnNarrowerBesideTheScrollbar) {
    Scene s;
    // Each short prompt takes four rows: two lead-in rows, the text and the rule. With the banner
    // and the blank under it, thirty of them make 122 rows, far more than the ten on screen.
    for (int i = 0; i < 30; ++i) s.add(message("u" + std::to_string(i), "user", "prompt " + std::to_string(i)));
    const auto buf = s.draw(30, 10);
    const auto rows = left(buf, 29);
    EXPECT_TRUE(s.scrollbar);
    EXPECT_TRUE(s.region.scrollbar);
    EXPECT_FALSE(s.at_top);
    EXPECT_EQ(rows[9], rule(29)) << "the last entry's rule on the last row";
    EXPECT_EQ(rows[8], "> prompt 29");
    EXPECT_EQ(buf.cell(29, 0)->bg, ui::theme::scrollbar_bg()) << "scrollbar column";
    ASSERT_FALSE(s.visible.empty());
    // Entry positions are relative to the screen, so the last visible entry ending at 10 means
    // that the view is at the very bottom.
    EXPECT_EQ(s.visible.back().top + s.visible.back().height, 10);
    EXPECT_EQ(s.viewport.content_rows, s.last_height);

    // Scrolled up, new rows at the bottom leave the view where it was.
    s.target = s.offset = 6;
    const auto before = left(s.draw(30, 10), 29);
    s.add(message("u30", "user", "late"));
    const auto after = left(s.draw(30, 10), 29);
    EXPECT_EQ(before, after);
    // The new prompt adds four rows below the view and the offset counts from the bottom, so
    // holding the same rows on screen turns 6 into 10. The target moves along, or the view would
    // start scrolling.
    EXPECT_EQ(s.offset, 10);
    EXPECT_EQ(s.target, 10);
}

// After a resize the entries that were in view are prepared first: the frame
// must be the one a view drawn at that size from the start shows, in both
// directions, at the bottom and scrolled, and with what fits by the end.
TEST_F(TranscriptDraw, AResizedViewDrawsAsAFreshOne) {
    // A heading, a wrapping paragraph, a table and a code block change height differently as the
    // width changes, so heights reused from another width would show.
    const std::string answer =
        "## Title\n\nA paragraph long enough to wrap at these widths, with `code` and **bold**.\n\n"
        "| a | b |\n|---|---|\n| 1 | a cell that wraps too |\n\n```python\ndef f(x):\n    return x\n```\n";
    const auto fill = [&](Scene& s, int answers) {
        for (int i = 0; i < answers; ++i) {
            s.add(message("u" + std::to_string(i), "user", "prompt number " + std::to_string(i) + " that wraps"));
            s.add(message("a" + std::to_string(i), "assistant", answer));
        }
    };
    struct Case {
        const char* name;
        int answers;
        utils::scroll::Row offset;
    };
    // The offsets count from the bottom. Six answers overflow the 30 rows, and the last case has
    // one so that its content fits.
    const Case cases[] = {{"at the bottom", 6, 0}, {"scrolled up", 6, 9}, {"fits", 1, 0}};
    for (const auto& c : cases) {
        Scene resized;
        fill(resized, c.answers);
        resized.draw(40, 30);
        // After the draw at 40 the widths go down, up and back. A view at 40 with a scrollbar lays
        // its text out at 39, which is then the full width of the next frame, so a mix-up between
        // the two roles would show here.
        for (const std::uint16_t width : {39, 38, 41, 40}) {
            // The scroll position as a fresh view starts with it.
            resized.offset = resized.target = c.offset;
            // A new Scene starts with a last height of 0, so the value left by the earlier frame
            // is cleared to give both views the same starting point.
            resized.last_height = 0;
            const auto got = rows_text(resized.draw(width, 30));
            Scene fresh;
            fill(fresh, c.answers);
            fresh.offset = fresh.target = c.offset;
            EXPECT_EQ(got, rows_text(fresh.draw(width, 30))) << c.name << " at width " << width;
        }
    }
}

// At the full width only as many rows are measured as tell whether they fit,
// and a long answer's first blocks may tell it alone: whatever the region's
// height, the scrollbar shows exactly when the full width's whole layout is
// taller, and a resize narrower then wider, at the bottom or scrolled to the
// top, draws as a fresh view does.
TEST_F(TranscriptDraw, ALongAnswerOverflowsExactlyWhenItsWholeLayoutDoes) {
    std::string answer;
    // The loop adds parts until the answer holds at least 40,000 bytes, and numbering them keeps
    // each part's text different from the others.
    for (int i = 0; answer.size() < 40'000; ++i) {
        const std::string n = std::to_string(i);
        answer += "## Part " + n + "\n\nA paragraph long enough to wrap at these widths, part " + n +
                  ".\n\n| a | b |\n|---|---|\n| " + n + " | a cell that wraps too |\n\n```python\nx = " + n +
                  "\n```\n\n";
    }
    const auto fill = [&](Scene& s) {
        s.add(message("u", "user", "a question"));
        s.add(message("a", "assistant", answer));
        s.add(message("u2", "user", "a short one after"));
        s.add(message("a2", "assistant", "and its answer"));
    };
    const std::uint16_t width = 60;
    // The reference height comes from a separate cache and a full build, independent of the
    // shortcut the drawing may take when it only needs to know whether the rows fit.
    utils::transcript_cache::TranscriptCache whole;
    Scene probe;
    fill(probe);
    whole.ensure_context(width, width - 1, 0, false);
    const auto& built = layout::build(whole, nullptr, {}, probe.transcript, width, false);
    const ui::markdown::links::LinkedLines banner(probe.banner);
    const utils::scroll::Row full = ui::transcript::viewport::document_height(banner, built, width);
    // The heights below go up to full + 1 and are converted to 16 bits, so the full height must be
    // under 65535 for that last value to survive.
    ASSERT_LT(full, 65535u);

    // The same view asked at growing, then shrinking heights: what a lower one
    // learnt must not decide for a higher one.
    Scene s;
    fill(s);
    // The values around `full` test the exact limit: full - 1 overflows, while full and full + 1
    // do not. Coming back down checks that a fitting answer is not remembered either.
    const std::vector<utils::scroll::Row> heights{2,        3,    10,       40,       300, full - 1, full, full + 1,
                                                  full - 1, 300,  40,       10,       3,   2};
    for (const auto h : heights) {
        s.draw(width, static_cast<std::uint16_t>(h));
        EXPECT_EQ(s.scrollbar, full > h) << "height " << h << " of " << full;
    }

    struct Case {
        const char* name;
        utils::scroll::Row offset;
    } cases[] = {{"at the bottom", 0}, {"at the top", utils::scroll::kMaxRow}};
    // The largest row value asks for more than the document has and ends at the top, where the
    // long answer's first blocks are in view instead of the last entries.
    for (const auto& c : cases) {
        Scene resized;
        fill(resized);
        resized.draw(width, 30);
        for (const std::uint16_t w : {59, 58, 61, 60}) {
            resized.offset = resized.target = c.offset;
            resized.last_height = 0;
            const auto got = rows_text(resized.draw(w, 30));
            Scene fresh;
            fill(fresh);
            fresh.offset = fresh.target = c.offset;
            EXPECT_EQ(got, rows_text(fresh.draw(w, 30))) << c.name << " at width " << w;
            // The total height is compared as well, because two frames can show the same rows
            // while disagreeing about how much lies outside the view.
            EXPECT_EQ(resized.viewport.content_rows, fresh.viewport.content_rows) << c.name << " at width " << w;
        }
    }
}

TEST_F(TranscriptDraw, SessionTallerThan65535RowsStaysReachable) {
    // 700 prompts of 100 lines: about 72,000 rows, more than a u16 holds.
    Scene s;
    std::string lines;
    for (int line = 0; line < 100; ++line) lines += "line " + std::to_string(line) + "\n";
    // The text ends with a line after the last newline, so each prompt has 101 text rows. With two
    // lead-in rows and the rule that makes 104, and 700 of them plus the two rows on top give
    // 72,802.
    for (int i = 0; i < 700; ++i) s.add(message("u" + std::to_string(i), "user", lines + "prompt " + std::to_string(i)));
    auto rows = left(s.draw(40, 12), 39);
    EXPECT_GT(s.viewport.content_rows, 65535u);
    EXPECT_EQ(rows[11], rule(39));
    // Only a prompt's first text row carries the marker; later ones are indented by two spaces,
    // and this is the last of the 101.
    EXPECT_EQ(rows[10], "  prompt 699") << "the newest entry sits at the bottom";

    // Entry 690 starts at document row 2 + 690 * 104 = 71,762, which a 16-bit row would wrap to a
    // place near the start.
    s.jump = 690;
    rows = left(s.draw(40, 12), 39);
    EXPECT_EQ(rows[2], "> line 0") << "a jump past row 65535 lands on the entry";
    // The offset counts from the bottom: 72,802 - 12 - 71,762 leaves 1,028 rows below the view, so
    // the jump did not just stay at the end.
    EXPECT_GT(s.offset, 0u);

    s.target = s.offset = utils::scroll::kMaxRow;
    rows = left(s.draw(40, 12), 39);
    EXPECT_TRUE(s.at_top);
    EXPECT_EQ(rows[0], "BANNER") << "and so does the top";

    // A selection at any depth copies from the document: the slice's rows are
    // the rows a frame scrolled there paints.
    for (const std::int64_t first : {std::int64_t{0}, std::int64_t{65530}, std::int64_t{70000}}) {
        const utils::scroll::Row D = s.viewport.content_rows;
        // This turns a document row into an offset from the bottom. For row 70,000 it is 72,802 -
        // 12 - 70,000 = 2,790, which puts that row at the top of the screen.
        s.target = s.offset = D - 12 - static_cast<utils::scroll::Row>(first);
        const auto screen = left(s.draw(40, 12), 39);
        auto ctx = s.slice_context(40, 12);
        // The ends are given in reverse, as in a selection dragged upwards, and the slice must
        // still start at the smaller row. It spans four rows, hence the first four of the screen
        // below.
        ctx.rows = {first + 3, first};
        const auto slice = ui::transcript::document::selection_slice(ctx);
        ASSERT_TRUE(slice.has_value()) << first;
        EXPECT_EQ(slice->first_row, first);
        EXPECT_EQ(left(slice->buffer, 39), std::vector<std::string>(screen.begin(), screen.begin() + 4)) << first;
    }
    auto ctx = s.slice_context(40, 12);
    ctx.rows = {70000, 70003};
    const auto deep = ui::transcript::document::selection_slice(ctx);
    ASSERT_TRUE(deep.has_value());
    // Prompts of 103 rows from document row 2: two lead-in rows, 101 text rows, the rule.
    const std::int64_t at = 70000 - 2;
    const std::int64_t line = at % 104 - 2;
    ASSERT_GE(line, 0);
    // Four rows are selected, so a line number under 97 keeps the last of them within the hundred
    // numbered lines as well.
    ASSERT_LT(line, 97);
    EXPECT_EQ(rows_text(deep->buffer)[0], (line == 0 ? "> line " : "  line ") + std::to_string(line));
}

TEST_F(TranscriptDraw, EntryCutAtBothEdges) {
    Scene s;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "w" + std::to_string(i) + " ";
    s.add(message("u", "user", text));
    s.add(message("v", "user", "tail"));
    // The first draw supplies the document height from which the scroll offset is computed below.
    s.draw(20, 6);
    // The first entry's lines at the narrow width, as laid out.
    transcript::Transcript& t = s.transcript;
    const auto lines = ui::transcript::entry::render(t.borrow(0), 19, {}, nullptr).lines().lines();
    // The view will show the entry's rows 3 to 8, so it needs enough rows to be cut at the bottom
    // as well as at the top.
    ASSERT_GT(lines.size(), 12u);
    // Document: banner row, blank row, then entry 0 from row 2.
    const std::uint16_t D = s.last_height;
    const std::uint16_t top = 5;  // entry row 3 at the top of the viewport
    // The offset counts from the bottom, so the six rows of the view and the five rows above it
    // are taken off the height.
    s.target = s.offset = static_cast<std::uint16_t>(D - 6 - top);
    const auto rows = left(s.draw(20, 6), 19);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(rows[k], lines[3 + k].text()) << k;
    ASSERT_FALSE(s.visible.empty());
    // A visible entry keeps its true start, three rows above the screen, while its click region
    // below is clipped to rows 0 to 6.
    EXPECT_EQ(s.visible.front().top, -3);
    ASSERT_FALSE(s.regions.empty());
    EXPECT_EQ(s.regions.front().first_row, 0);
    EXPECT_EQ(s.regions.front().end_row, 6);
    EXPECT_EQ(s.regions.front().header_row, std::nullopt) << "its first content row is above the viewport";
}

TEST_F(TranscriptDraw, GroupHeaderRegions) {
    Scene s;
    s.add(message("u", "user", "go"));
    for (const char* id : {"t1", "t2", "t3"}) s.add(tool(id));
    s.add(message("a", "assistant", "done"));
    ASSERT_TRUE(s.transcript.borrow(1).group.has_value());
    const std::string group = s.transcript.borrow(1).group->id;
    const auto rows = rows_text(s.draw(40, 30));
    // While the group is collapsed, its header is a region of its own under the group's id, and
    // the members have none.
    auto header = std::find_if(s.regions.begin(), s.regions.end(), [&](const auto& r) { return r.entry_id == group; });
    ASSERT_NE(header, s.regions.end());
    EXPECT_EQ(header->end_row, header->first_row + 1);
    EXPECT_EQ(header->header_row, std::nullopt);
    EXPECT_TRUE(rows[header->first_row].starts_with("⏵ ")) << rows[header->first_row];
    for (const auto& r : s.regions) EXPECT_TRUE(r.entry_id != "t1" && r.entry_id != "t2" && r.entry_id != "t3");

    s.expanded.insert(group);
    // Expanding does not change the transcript, so without this the next draw would reuse the
    // collapsed layout.
    s.cache.invalidate_layouts();
    s.draw(40, 30);
    header = std::find_if(s.regions.begin(), s.regions.end(), [&](const auto& r) { return r.entry_id == group; });
    auto member = std::find_if(s.regions.begin(), s.regions.end(), [&](const auto& r) { return r.entry_id == "t1"; });
    ASSERT_NE(header, s.regions.end());
    ASSERT_NE(member, s.regions.end());
    EXPECT_EQ(member->first_row, header->end_row) << "the first member starts below the header row";
    // A member's region starts directly at its own header, with no lead-in rows between it and the
    // group header above.
    EXPECT_EQ(member->header_row, member->first_row);
}

TEST_F(TranscriptDraw, PendingJumpBringsTheEntryToTheTop) {
    Scene s;
    for (int i = 0; i < 20; ++i) s.add(message("u" + std::to_string(i), "user", "prompt " + std::to_string(i)));
    s.draw(30, 8);
    // The jump is an entry index, not a row, and the next draw turns it into a scroll position.
    s.jump = 3;
    const auto rows = left(s.draw(30, 8), 29);
    // The draw uses up the request. If it stayed set, later frames would return to the same entry
    // and scrolling away would not last.
    EXPECT_EQ(s.jump, std::nullopt);
    EXPECT_EQ(rows[0], "");  // the prompt's first row: its lead-in
    EXPECT_EQ(rows[2], "> prompt 3");
}

// --- Anchoring --------------------------------------------------------------

TEST(TranscriptAnchor, ResolveCases) {
    transcript::Transcript t;
    t.insert(message("u", "user", "go"), false);
    for (const char* id : {"t1", "t2", "t3"}) t.insert(tool(id), false);
    t.insert(message("a", "assistant", "done"), false);
    // The id is copied because the anchors below may name either the group or one of its members,
    // and the two resolve differently.
    const std::string group = t.borrow(1).group->id;
    // Collapsed group: the first member holds the blank line and the header.
    TranscriptLayout collapsed{{{0, 0, 4, true}, {1, 4, 2, true}, {2, 6, 0, true}, {3, 6, 0, true}, {4, 6, 5, true}}, 1, 11};
    // The first numbers of a row are the entry index, its start and its height. The first member
    // is 8 rows tall as it also holds the group's blank line and header, and the heights 4 + 8 + 3
    // + 3 + 5 add up to 23.
    TranscriptLayout open{{{0, 0, 4, true}, {1, 4, 8, true}, {2, 12, 3, true}, {3, 15, 3, true}, {4, 18, 5, true}}, 1, 23};
    struct Case {
        const char* name;
        const TranscriptLayout* layout;
        // An anchor names an entry and where parts of it stood on screen. Its optional id tells
        // whether the group or a member was toggled, and so which header row has to stay in place.
        ScrollAnchor anchor;
        ui::transcript::anchor::Resolved want;
    };
    // B = 2 (banner row and blank); H = 5; D = 13 collapsed, 25 open.
    const Case cases[] = {
        {"ungrouped entry keeps its offset", &collapsed, {std::nullopt, 4, 1, 5, 1, false}, {true, 1, 1}},
        {"collapsed later member: the header row at the top", &collapsed, {std::string("t3"), 3, 0, 0, 0, false}, {true, 1, 1}},
        {"first member, its group toggled, content above the top", &open, {group, 1, -3, 2, 2, false}, {true, 15, 15}},
        {"first member, a member toggled: marker 2", &open, {std::string("t1"), 1, -3, 2, 2, false}, {true, 14, 14}},
        {"reveal scrolls down to the run's bottom", &open, {group, 1, 2, 8, 2, true}, {true, 16, 14}},
        {"reveal never moves the entry's top out", &open, {group, 1, 0, 8, 0, true}, {true, 14, 14}},
        {"no such row", &open, {std::nullopt, 9, 0, 0, 0, false}, {false, 0, 0}},
    };
    for (const auto& c : cases) {
        // The document height is the two rows on top plus the layout: 2 + 11 = 13 and 2 + 23 = 25.
        const std::uint16_t D = static_cast<std::uint16_t>(2 + c.layout->total_height);
        // Offsets count from the bottom. In the first case entry 4 starts at document row 2 + 6 =
        // 8 and was on screen row 1, so row 7 is at the top and 13 - 5 - 7 gives 1. With the open
        // group's header at document row 7 and its marker on screen row 2, the top is row 5 and 25
        // - 5 - 5 gives 15.
        EXPECT_EQ(ui::transcript::anchor::resolve(c.anchor, {c.layout, &t, 2, D, 5}), c.want) << c.name;
    }
}

// --- Selection text -----------------------------------------------------------

TEST_F(TranscriptDraw, SelectionSliceRendersTheSelectedDocumentRows) {
    Scene s;
    // Ten prompts of four rows plus two rows on top make 42 document rows. Prompt i has its text
    // at row 4 + 4i, so prompt 9 is at row 40 and its rule at 41, the last row.
    for (int i = 0; i < 10; ++i) s.add(message("u" + std::to_string(i), "user", "prompt " + std::to_string(i)));
    s.draw(30, 6);
    // The context is made after a draw because the slice reads the layout that the draw left in
    // the cache.
    auto ctx = s.slice_context(30, 6);
    struct Case {
        const char* name;
        // Both ends are included and may come in either order. An end outside the document is cut
        // to it, so -5 to -1 yields row 0, while a range starting past the last row yields
        // nothing.
        std::int64_t a, b;
        std::vector<std::string> want;  // empty: none
    };
    const Case cases[] = {
        {"from the banner, never painted this frame", 0, 4, {"BANNER", "", "", "", "> prompt 0"}},
        {"reversed ends", 6, 4, {"> prompt 0", rule(29), ""}},
        {"past the last row is cut", 40, 99, {"> prompt 9", rule(29)}},
        {"above the document", -5, -1, {"BANNER"}},
        {"below the document", 42, 50, {}},
    };
    for (const auto& c : cases) {
        ctx.rows = {c.a, c.b};
        const auto slice = ui::transcript::document::selection_slice(ctx);
        if (c.want.empty()) {
            EXPECT_FALSE(slice.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(slice.has_value()) << c.name;
        EXPECT_EQ(slice->width, 29) << "one column narrower with the scrollbar";
        EXPECT_EQ(rows_text(slice->buffer), c.want) << c.name;
    }
    // Without a selected range there is nothing to render, even though the layout is still
    // current.
    ctx.rows.reset();
    EXPECT_FALSE(ui::transcript::document::selection_slice(ctx).has_value());
    ctx.rows = {0, 1};
    // The range set above is valid, so the stale layout is the only reason left for getting no
    // slice: the new entry raised the revision and no draw has followed.
    s.add(message("x", "user", "new"));
    EXPECT_FALSE(ui::transcript::document::selection_slice(ctx).has_value()) << "layout not current";
}

TEST_F(TranscriptDraw, SelectionSliceLinesUpWithThePaintedRows) {
    // With and without the promo text under the banner, and beside the scrollbar.
    struct Case {
        std::optional<std::string> promo;
        std::uint16_t height;
    };
    // The tall screens fit the whole document and the low one scrolls, so the origin is tested on
    // both sides of zero.
    for (const Case& c : {Case{std::nullopt, 30}, Case{"Try the *extension*.", 30}, Case{"Try the *extension*.", 6}}) {
        Scene s;
        s.promo = c.promo;
        s.add(message("u", "user", "hello"));
        s.add(message("a", "assistant", "an answer"));
        const tui::Buffer screen = s.draw(30, c.height);
        const std::int64_t origin = s.region.origin;
        const std::int64_t D = s.viewport.content_rows;
        auto ctx = s.slice_context(30, c.height);
        // The fixture assumes a scrollbar, but the slice must wrap at the width the frame really
        // used, so the drawn value replaces it.
        ctx.scrollbar = s.scrollbar;
        // The promo takes rows under the banner. If the slice did not know of it, the rows after
        // it would be shifted against the screen.
        ctx.promo = &s.promo;
        // The document rows on screen.
        const std::int64_t first = std::max<std::int64_t>(0, -origin);
        // Screen row y shows document row y - origin. With an origin of -4 and a height of 6 the
        // range is 4 to 9, unless the document ends sooner; subtracting 1 makes the end inclusive.
        const std::int64_t last = std::min<std::int64_t>(D, c.height - origin) - 1;
        ctx.rows = {first, last};
        const auto slice = ui::transcript::document::selection_slice(ctx);
        ASSERT_TRUE(slice.has_value());
        const auto painted = left(screen, slice->width);
        // Adding the origin turns document rows back into screen rows, which skips the blank rows
        // above a short document.
        const std::vector<std::string> want(painted.begin() + (first + origin), painted.begin() + (last + origin) + 1);
        EXPECT_EQ(left(slice->buffer, slice->width), want) << c.promo.value_or("no promo") << " " << c.height;
    }
}

TEST(TranscriptTableCells, SelectedCellOutOfViewKeepsItsUsefulSpans) {
    ui::markdown::TableCell cell;
    cell.text = std::make_shared<const std::string>("aa bb cc dd ee ff");
    cell.table = 0;
    cell.row = 1;
    cell.col = 2;
    cell.x = 4;
    cell.y = 0;
    cell.width = 3;
    cell.height = 6;
    // Each two-letter word is a span on its own row. Span i covers text positions 3i to 3i + 2,
    // the step of 3 being the word and its space.
    for (std::uint16_t i = 0; i < 6; ++i)
        cell.spans.push_back({std::size_t{3u * i}, std::size_t{3u * i + 2}, i, 5, 6});
    ui::selection::table::TableCellSelection sel;
    // The key names the entry, table, row and column, and has to equal those of the cell above for
    // the selection to apply to it.
    sel.key = {"m", 0, 1, 2};
    sel.head = 1;  // in the first span, far above the view
    ui::transcript::table_cells::Context ctx;
    ctx.x = 10;
    // The entry starts at row 10, so the cell's six spans lie on rows 10 to 15. The view from 13
    // up to 15, end not included, shows two of them.
    ctx.entry_row = 10;
    ctx.visible_start = 13;
    ctx.visible_end = 15;
    ctx.selection = &sel;
    ctx.entry_id = "m";
    auto rows_of = [](const std::vector<ui::selection::table::TableCellSpan>& spans) {
        std::vector<std::int32_t> out;
        for (const auto& s : spans) out.push_back(s.row);
        return out;
    };
    // One span is kept beyond each edge of the view, adding rows 12 and 15. Row 10 is included
    // because it holds the selection's head, and with the last argument false it is left out.
    const auto spans = ui::transcript::table_cells::visible_spans(cell, ctx, true);
    EXPECT_EQ(rows_of(spans), (std::vector<std::int32_t>{10, 12, 13, 14, 15}));
    // Columns are shifted by the context's x: the span's 5 becomes 15, and its last column 6
    // becomes an exclusive end of 17.
    EXPECT_EQ(spans.front().first_column, 15);
    EXPECT_EQ(spans.front().end_column, 17);
    EXPECT_EQ(rows_of(ui::transcript::table_cells::visible_spans(cell, ctx, false)),
              (std::vector<std::int32_t>{12, 13, 14, 15}));

    // The view now lies wholly below the cell, whose last span is on row 15, so being selected is
    // the only reason to keep it.
    ctx.visible_start = 30;
    ctx.visible_end = 35;
    const auto hits = ui::transcript::table_cells::collect({cell}, ctx);
    ASSERT_EQ(hits.size(), 1u) << "the selected cell is kept out of view";
    // The area is the cell's position moved by the context: 10 + 4 across and 10 + 0 down. It is
    // reported where the cell is, even though that is outside the view.
    EXPECT_EQ(hits[0].area.x, 14);
    EXPECT_EQ(hits[0].area.y, 10);
    EXPECT_TRUE(*hits[0].text == U"aa bb cc dd ee ff");
    // Changing the column alone, from 2 to 9, is enough for the selection to name another cell,
    // and this one loses its reason to be kept.
    sel.key.column = 9;
    EXPECT_TRUE(ui::transcript::table_cells::collect({cell}, ctx).empty()) << "other cells out of view are dropped";
}

}  // namespace
