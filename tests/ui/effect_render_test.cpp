#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "server/effect.hpp"
#include "support/highlight_budget.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/diff.hpp"
#include "ui/transcript/entry/effect.hpp"
#include "ui/transcript/entry/effect_body.hpp"

namespace {

using namespace qarv::ui::transcript;
using qarv::server::effect::EffectEntry;
using qarv::server::json::Json;
namespace theme = qarv::ui::theme;

// A failed decode is recorded with the offending text, and a default entry is returned, so the
// caller carries on without dereferencing an empty result.
EffectEntry entry(const std::string& text) {
    auto e = qarv::server::record::decode<EffectEntry>(Json::parse(text));
    EXPECT_TRUE(e.has_value()) << text;
    return e ? *e : EffectEntry{};
}

std::vector<std::string> rows(const qarv::ui::markdown::links::LinkedLines& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines.lines()) out.push_back(l.text());
    return out;
}

// The parameter is a theme name, so each test below runs once for every name listed at the end.
class EffectRender : public ::testing::TestWithParam<const char*> {
protected:
    // The lookup result is dereferenced without a check, so a listed name must exist in the
    // registry.
    void SetUp() override { theme::registry::set_active_index(*theme::registry::index_of(GetParam())); }
    // The theme outlives the test object; going back to index 0 keeps it from leaking into tests
    // that don't use this fixture.
    void TearDown() override { theme::registry::set_active_index(0); }
};

TEST_P(EffectRender, GlyphsByStateAndTick) {
    // The JSON is left open after "state": so that each case can append its state object and the
    // closing brace.
    const std::string shell = R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"make"}},"state":)";
    struct Case {
        std::string state;
        bool in_progress;
        bool local;
        std::uint64_t tick;
        std::string header;
    };
    // A running call blinks, filled at tick 15 and hollow at 16. A local one shows the cross
    // instead, even at tick 12 where the blink would be filled. Once completed, the glyph depends
    // on whether there is output to open: a small square without, a triangle with. A failed call
    // gets the triangle even with no error text, and a cancelled one loses its verb.
    const Case cases[] = {
        {R"({"status":"running"})", true, false, 15, "■ Ran make"},
        {R"({"status":"running"})", true, false, 16, "□ Ran make"},
        {R"({"status":"running"})", true, true, 12, "✕ Ran make"},
        {R"({"status":"completed"})", false, false, 0, "▪ Ran make"},
        {R"({"status":"completed","outputText":"ok"})", false, false, 0, "⏵ Ran make"},
        {R"({"status":"failed"})", false, false, 0, "⏵ Ran make"},
        {R"({"status":"cancelled"})", false, false, 0, "⏵ make"},
    };
    for (const auto& c : cases) {
        qarv::ui::markdown::links::LinkedLines lines;
        entry::effect::EffectContext ctx;
        ctx.in_progress = c.in_progress;
        ctx.local = c.local;
        entry::effect::push_effect(lines, entry(shell + c.state + "}"), ctx, std::nullopt, c.tick, 40, nullptr);
        ASSERT_FALSE(lines.lines().empty());
        EXPECT_EQ(lines.lines().front().text(), c.header) << c.state;
    }
}

TEST_P(EffectRender, ExpandedShellBodyAndHeaderMessage) {
    qarv::ui::markdown::links::LinkedLines lines;
    entry::effect::EffectContext ctx;
    ctx.expanded = true;
    entry::effect::push_effect(lines,
                               entry(R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"ls"}},)"
                                     R"("state":{"status":"completed","output":{"stdout":"a\nb"}}})"),
                               ctx, std::nullopt, 0, 40, nullptr);
    // Expanding turns the triangle down and adds the output, one row per line. The last row gets
    // the closing corner in place of the bar.
    EXPECT_EQ(rows(lines), (std::vector<std::string>{"⏷ Ran ls", "  ⎢ a", "  ⎣ b"}));

    // Width 12 less the 4 columns before the message leaves 8, which "one two" and the ellipsis
    // fill exactly.
    const auto header = entry::effect::header_message("one two three four", 12, 4, false, false);
    EXPECT_EQ(header, std::vector<std::string>{"one two…"});
    // With the fourth argument set, the message keeps its line breaks and each line gets its own
    // row, even at a width of 1.
    EXPECT_EQ(entry::effect::header_message("a\nb\nc", 1, 4, true, false), (std::vector<std::string>{"a", "b", "c"}));
    // A tab reads as white space, closed or open.
    for (bool open : {false, true})
        EXPECT_EQ(entry::effect::header_message("c1\tc2", 40, 4, false, open), std::vector<std::string>{"c1 c2"}) << open;
}

TEST_P(EffectRender, EditDiffAtLine120) {
    const auto occ = std::vector<diff::DiffOccurrence>{{"a", "b", 120}};
    // The gutter holds the digits of the largest line number plus 3 columns for a blank, the sign
    // and a blank: 3 + 3 = 6 for 120.
    EXPECT_EQ(diff::gutter_width(occ), 6);
    qarv::ui::markdown::links::LinkedLines lines;
    entry::effect_body::push_edit_diff(lines, diff::render_edit_diff(occ, "rs"), 20, {});
    const auto drawn = rows(lines);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_TRUE(drawn[0].starts_with("  ⎢ 120 - a")) << drawn[0];
    EXPECT_TRUE(drawn[1].starts_with("  ⎣ 120 + b")) << drawn[1];
    // Only themes that are not ANSI paint a background band behind changed lines, so the
    // background must be present exactly there.
    const bool banded = !theme::is_ansi();
    EXPECT_EQ(lines.lines()[0].spans.back().style.bg.has_value(), banded);

    // All blocks share the gutter of the widest number, 4 + 3 = 7 for 1200.
    const auto many = std::vector<diff::DiffOccurrence>{{"x", "y", 8}, {"x", "y", 40}, {"x", "y", 1200}};
    EXPECT_EQ(diff::gutter_width(many), 7);
    std::size_t gaps = 0;
    // A gap row is recognised by its first span. Three blocks have two gaps, none before the first
    // or after the last.
    for (const auto& r : diff::render_edit_diff(many, "")) gaps += r.spans.front().content == "⋯";
    EXPECT_EQ(gaps, 2u);
}


using qarv::tui::Modifier;
using qarv::tui::Style;

// The expected style for text at full strength: the colour, with DIM explicitly taken off.
Style fg(qarv::tui::Color c) { return Style{}.with_fg(c).remove(Modifier::DIM); }
// The expected style for faded text: ANSI themes add DIM, the others take it off. The theme is
// asked at each call, so the result follows the fixture's current parameter.
Style dim_rule(const Style& s) { return theme::is_ansi() ? s.add(Modifier::DIM) : s.remove(Modifier::DIM); }

// Gives the spans of the header row alone. If nothing was drawn it returns an empty list, so the
// size checks in the callers fail instead of reading a missing first line.
std::vector<qarv::tui::Span> header_of(const std::string& text, const entry::effect::EffectContext& ctx,
                                       std::uint64_t tick = 0, std::uint16_t width = 40) {
    qarv::ui::markdown::links::LinkedLines lines;
    entry::effect::push_effect(lines, entry(text), ctx, std::nullopt, tick, width, nullptr);
    EXPECT_FALSE(lines.lines().empty()) << text;
    return lines.lines().empty() ? std::vector<qarv::tui::Span>{} : lines.lines().front().spans;
}

// Lets diff rows be compared without the blanks that may follow their text.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_P(EffectRender, RunningPulseOverTicksTenToNineteen) {
    entry::effect::EffectContext ctx;
    ctx.in_progress = true;
    const std::string text = R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"make"}},)"
                             R"("state":{"status":"running"}})";
    // Ten ticks cover one whole cycle: 10 to 15 show the filled square and 16 to 19 the hollow
    // one.
    for (std::uint64_t tick = 10; tick < 20; ++tick) {
        const auto spans = header_of(text, ctx, tick);
        // The five spans are glyph, blank, verb, blank and message, which is why the checks use
        // indices 0, 2 and 4.
        ASSERT_EQ(spans.size(), 5u) << tick;
        EXPECT_EQ(spans[0].content, tick % 10 <= 5 ? "■" : "□") << tick;
        // Only the words fade while a call runs; the glyph keeps full strength in both halves of
        // the cycle.
        EXPECT_EQ(spans[0].style, fg(theme::foreground())) << tick;
        // Not open, not local: verb and message in the effect colours, dimmed.
        EXPECT_EQ(spans[2].style, dim_rule(fg(theme::effect_verb()).add(Modifier::BOLD))) << tick;
        EXPECT_EQ(spans[4].style, dim_rule(fg(theme::effect_message()))) << tick;
    }
}

TEST_P(EffectRender, FinishedGlyphAndColourByStatusKindAndSuccess) {
    struct Case {
        const char* name;
        std::string text;
        std::string glyph;
        // A function and not a value, so the colour is looked up in the active theme at the moment
        // of comparison.
        std::function<Style()> style;
    };
    const auto shell = [](const std::string& state) {
        return R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"make"}},"state":)" + state + "}";
    };
    const auto question = [](const std::string& state) {
        return R"({"detail":{"kind":"user_question","display":{"verb":"Asked","message":"Which one?"}},"state":)" +
               state + "}";
    };
    // A failed status alone gives the foreground colour; the error colour needs a completed state
    // whose display says success is false. For the shell call that also needs a body: without one,
    // the small square stays muted whatever the flag says. A question uses its own glyphs: a
    // triangle in the success colour when answered, a cross when it failed or was not successful,
    // and a hollow square when cancelled.
    const Case cases[] = {
        {"failed", shell(R"({"status":"failed","error":{"message":"boom"}})"), "⏵",
         [] { return dim_rule(Style{}.with_fg(theme::foreground())); }},
        {"cancelled", shell(R"({"status":"cancelled"})"), "⏵", [] { return theme::muted_style(); }},
        {"skipped", shell(R"({"status":"skipped","reason":"not allowed"})"), "⏵", [] { return theme::muted_style(); }},
        {"success false", shell(R"({"status":"completed","outputText":"x",)"
                                R"("display":{"verb":"Ran","message":"make","success":false}})"),
         "⏵", [] { return fg(theme::error()); }},
        {"success false, no body", shell(R"({"status":"completed",)"
                                         R"("display":{"verb":"Ran","message":"make","success":false}})"),
         "▪", [] { return theme::muted_style(); }},
        {"question answered", question(R"({"status":"completed","outputText":"A"})"), "⏵",
         [] { return fg(theme::success()); }},
        {"question failed", question(R"({"status":"failed","error":{"message":"gone"}})"), "✕",
         [] { return dim_rule(Style{}.with_fg(theme::foreground())); }},
        {"question not successful", question(R"({"status":"completed","outputText":"A",)"
                                             R"("display":{"verb":"Asked","message":"Which one?","success":false}})"),
         "✕", [] { return fg(theme::error()); }},
        {"question cancelled", question(R"({"status":"cancelled"})"), "□", [] { return theme::muted_style(); }},
    };
    for (const auto& c : cases) {
        const auto spans = header_of(c.text, entry::effect::EffectContext{});
        ASSERT_FALSE(spans.empty()) << c.name;
        EXPECT_EQ(spans[0].content, c.glyph) << c.name;
        EXPECT_EQ(spans[0].style, c.style()) << c.name;
    }

    // A muted call has no verb: the glyph is followed by the blank and the message.
    const auto cancelled = header_of(shell(R"({"status":"cancelled"})"), entry::effect::EffectContext{});
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_EQ(cancelled[2].content, "make");

    // A finished question is open: verb in primary, message in foreground, undimmed.
    const auto answered = header_of(question(R"({"status":"completed","outputText":"A"})"), {});
    ASSERT_EQ(answered.size(), 5u);
    // No dim_rule here, unlike the running header: an open header keeps full strength on ANSI
    // themes too.
    EXPECT_EQ(answered[2].style, fg(theme::primary()).add(Modifier::BOLD));
    EXPECT_EQ(answered[4].style, fg(theme::foreground()));
}

TEST_P(EffectRender, OpenHeaderWrapsUnderTheMessage) {
    qarv::ui::markdown::links::LinkedLines lines;
    // The j delimiter is required because the suffix "(2)" contains a parenthesis followed by a
    // quote, which would end a plain raw string early.
    entry::effect::push_effect(lines,
                               entry(R"j({"detail":{"kind":"user_question","display":{"verb":"Asked",)j"
                                     R"j("message":"which colour do you like","suffix":"(2)"}},)j"
                                     R"j("state":{"status":"completed"}})j"),
                               {}, std::nullopt, 0, 18, nullptr);
    // Room 18 - 8 ("⏵ Asked ") = 10; the suffix stays on the first line.
    EXPECT_EQ(rows(lines), (std::vector<std::string>{"⏵ Asked which (2)", "        colour do", "        you like"}));
    // The last argument marks an open header, which wraps where a closed one is cut. Room is 10 -
    // 4 = 6, so the 7 columns of "aaa bbb" split, and the line break in the text starts another
    // row.
    EXPECT_EQ(entry::effect::header_message("aaa bbb\nccc", 10, 4, false, true),
              (std::vector<std::string>{"aaa", "bbb", "ccc"}));
}

// Two warnings' worth of rows, a linked source line behind a "  • " prefix and
// a plain line, at widths whose body widths are 0, 1, 14 and 20.
TEST_P(EffectRender, BodyWithWarningsAndLinkedPrefixedRows) {
    using qarv::server::effect_output::BodyLine;
    // A body line is its text, an optional link address and a prefix to be drawn in front of the
    // text.
    const std::vector<BodyLine> body{{"source title here", std::string("https://example.org/a"), "  • "},
                                     {"plain text", std::nullopt, ""}};
    const std::vector<std::string> warnings{"careful now"};
    struct Case {
        std::uint16_t width;
        std::vector<std::string> rows;
        std::size_t link_col;  // where each linked row's run starts
        bool prefix_kept;
    };
    // The body is 6 columns narrower than the given width. At 20 that leaves 14, and the 4-column
    // prefix leaves 10 for the link, so "source" stands alone and "title here" just fits. At 26
    // there are 16 columns: "source title" fits, but the full 17 do not. A body of 0 is not
    // wrapped at all, and a body of 1 puts one character on each row. In those two cases the
    // prefix is folded into the linked text, so the run starts right after the bar at column 4 and
    // not at 8.
    const Case cases[] = {
        {6, {"  ⎢ ⚠ careful now", "  ⎢   • source title here", "  ⎣ plain text"}, 4, false},
        {7,
         {"  ⎢ ⚠", "  ⎢ c", "  ⎢ a", "  ⎢ r", "  ⎢ e", "  ⎢ f", "  ⎢ u", "  ⎢ l", "  ⎢ n", "  ⎢ o", "  ⎢ w",
          "  ⎢  ", "  ⎢ •", "  ⎢ s", "  ⎢ o", "  ⎢ u", "  ⎢ r", "  ⎢ c", "  ⎢ e", "  ⎢ t", "  ⎢ i", "  ⎢ t", "  ⎢ l",
          "  ⎢ e", "  ⎢ h", "  ⎢ e", "  ⎢ r", "  ⎢ e", "  ⎢ p", "  ⎢ l", "  ⎢ a", "  ⎢ i", "  ⎢ n",
          "  ⎢ t", "  ⎢ e", "  ⎢ x", "  ⎣ t"},
         4, false},
        {20, {"  ⎢ ⚠ careful now", "  ⎢   • source", "  ⎢     title here", "  ⎣ plain text"}, 8, true},
        {26, {"  ⎢ ⚠ careful now", "  ⎢   • source title", "  ⎢     here", "  ⎣ plain text"}, 8, true},
    };
    const Style body_style = theme::muted_style();
    for (const auto& c : cases) {
        qarv::ui::markdown::links::LinkedLines lines;
        entry::effect_body::push_effect_body(lines, body, c.width, body_style, "", warnings);
        EXPECT_EQ(rows(lines), c.rows) << "width " << c.width;
        // The address is stored once, however many rows the link wraps over; each row's run refers
        // to it by index.
        ASSERT_EQ(lines.targets().size(), 1u);
        EXPECT_EQ(lines.targets()[0].url, "https://example.org/a");
        for (std::size_t i = 0; i < lines.len(); ++i) {
            const auto& line = lines.lines()[i];
            // There is one list of runs for each line, so the same index serves both.
            const auto& runs = lines.runs()[i];
            EXPECT_EQ(line.spans[0].style, theme::muted_style()) << c.width << " row " << i;
            // A row with nothing after its bar has no text style to check.
            if (line.spans.size() < 2) continue;
            const auto& second = line.spans[1];
            // Rows without a link are skipped. At width 7 the warning is spread over many rows,
            // and only the first begins with the sign; the others drop out because they have no
            // runs.
            if (second.content.starts_with("⚠") || runs.empty()) continue;
            // A linked row: the prefix (when kept) is muted, the text one run of link 0.
            ASSERT_EQ(runs.size(), 1u) << c.width << " row " << i;
            EXPECT_EQ(runs[0].link, 0u);
            EXPECT_EQ(runs[0].col, c.link_col) << c.width << " row " << i;
            if (c.prefix_kept) {
                EXPECT_EQ(second.style, theme::muted_style()) << c.width << " row " << i;
            }
            const auto& text = line.spans.back();
            EXPECT_EQ(text.style, Style{}.with_fg(theme::md_link()).add(Modifier::DIM).add(Modifier::UNDERLINED))
                << c.width << " row " << i;
        }
        // The warning row is in the warning colour, the plain row in the body style.
        EXPECT_EQ(lines.lines().front().spans[1].style, fg(theme::warning())) << c.width;
        EXPECT_EQ(lines.lines().back().spans[1].style, body_style) << c.width;
    }
}

TEST_P(EffectRender, TodoRowsByStatus) {
    using qarv::server::effect_output::TodoRow;
    // The marks are part of the text. The colour comes from the status in the second field, not
    // from the mark.
    const std::vector<TodoRow> todos{{"◐ write the tests for this", "in_progress"},
                                     {"○ review", "pending"},
                                     {"● build", "completed"},
                                     {"✕ ship", "cancelled"}};
    qarv::ui::markdown::links::LinkedLines lines;
    entry::effect_body::push_todo_body(lines, todos, 20);
    // Width 20 leaves 14 for text. "◐ write the tests" needs 17 and breaks before "tests", and
    // "tests for this" fills the 14 exactly.
    EXPECT_EQ(rows(lines), (std::vector<std::string>{"  ⎢ ◐ write the", "  ⎢ tests for this", "  ⎢ ○ review",
                                                     "  ⎢ ● build", "  ⎣ ✕ ship"}));
    const Style expected[] = {fg(theme::warning()), fg(theme::warning()), fg(theme::foreground()),
                              fg(theme::success()), theme::muted_style()};
    for (std::size_t i = 0; i < lines.len(); ++i) {
        EXPECT_EQ(lines.lines()[i].spans[0].style, theme::muted_style()) << i;
        EXPECT_EQ(lines.lines()[i].spans[1].style, expected[i]) << i;
    }

    qarv::ui::markdown::links::LinkedLines none;
    // The "empty" status is drawn as an ordinary row, muted and with the closing corner.
    entry::effect_body::push_todo_body(none, {{"No todos", "empty"}}, 20);
    EXPECT_EQ(rows(none), std::vector<std::string>{"  ⎣ No todos"});
    EXPECT_EQ(none.lines()[0].spans[1].style, theme::muted_style());
    // A list with no rows draws nothing at all, not even a bar.
    qarv::ui::markdown::links::LinkedLines empty;
    entry::effect_body::push_todo_body(empty, {}, 20);
    EXPECT_EQ(empty.len(), 0u);
}

TEST_P(EffectRender, DiffRowsDimmingBandsAndGutters) {
    const bool ansi = theme::is_ansi();
    // Removed rows are dimmed only on the ANSI themes; there the numbers take the
    // sign's colour and no band is painted.
    const auto rows_ = diff::render_edit_diff({{"old line", "new line", 120}}, "");
    ASSERT_EQ(rows_.size(), 2u);
    for (const auto& r : rows_) {
        const bool removed = r.spans[1].content == "- ";
        const auto& text = r.spans.back();
        EXPECT_EQ(text.style.add_modifier.contains(Modifier::DIM), removed && ansi) << text.content;
        EXPECT_EQ(r.band.has_value(), !ansi) << text.content;
        if (ansi) {
            EXPECT_EQ(r.spans[0].style, fg(removed ? theme::error() : theme::success()));
        }
        // The colour for the row's border follows the sign on both kinds of theme, unlike the band
        // and the dimming.
        EXPECT_EQ(r.border_style, fg(removed ? theme::error() : theme::success()));
    }

    // Three blocks at 8, 40 and 1200 share a gutter of 7, split by gap rows.
    qarv::ui::markdown::links::LinkedLines many;
    entry::effect_body::push_edit_diff(many, diff::render_edit_diff({{"x", "y", 8}, {"x", "y", 40}, {"x", "y", 1200}}, ""),
                                       30, {});
    std::vector<std::string> drawn;
    for (const auto& l : many.lines()) drawn.push_back(rtrim(l.text()));
    // Numbers are right-aligned in four digits, so 8 gets three extra blanks and the signs stay in
    // one column.
    EXPECT_EQ(drawn, (std::vector<std::string>{"  ⎢    8 - x", "  ⎢    8 + y", "  ⎢ ⋯", "  ⎢   40 - x", "  ⎢   40 + y",
                                               "  ⎢ ⋯", "  ⎢ 1200 - x", "  ⎣ 1200 + y"}));
    // Index 2 is the first gap row, after the removed and added rows of the first block. Span 0 is
    // the bar, so the mark is span 1.
    const auto& gap = many.lines()[2].spans[1];
    EXPECT_EQ(gap.style, ansi ? Style{}.with_fg(theme::muted()).add(Modifier::DIM) : fg(theme::text_muted()));

    // A gutter wider than the body: the room for text is 1 column, the gutter is
    // cut at the body width (4 at width 10) and the text continues under blanks.
    qarv::ui::markdown::links::LinkedLines narrow;
    const auto wide = diff::render_edit_diff({{"ab", "cd", 100000}}, "");
    ASSERT_EQ(wide.front().gutter, 9);
    entry::effect_body::push_edit_diff(narrow, wide, 10, {"w"});
    // The body is 10 - 6 = 4 columns wide, so the gutter for 100000 shows only "1000". With one
    // column for text, each two-letter line takes two rows, the second with a blank gutter: four
    // rows after the warning.
    EXPECT_EQ(rows(narrow), (std::vector<std::string>{"  ⎢ ⚠ w", "  ⎢ 1000", "  ⎢     ", "  ⎢ 1000", "  ⎣     "}));
    // Starts at 1 to pass over the warning row, and the inner loop at 1 to pass over the bar; the
    // band must cover everything else in a changed row.
    for (std::size_t i = 1; i < narrow.len(); ++i) {
        for (std::size_t k = 1; k < narrow.lines()[i].spans.size(); ++k) {
            EXPECT_EQ(narrow.lines()[i].spans[k].style.bg.has_value(), !ansi) << i;
        }
    }
}

// Tool-call code is coloured by the file's language: each body row on its own,
// each diff line on its own (removed lines dimmed on the ANSI themes); without
// a language the text stays in one plain span.
TEST_P(EffectRender, CodeRowsAreHighlightedByLanguage) {
    // A grammar's first use is parsed and compiled inside one call's budget; a
    // loaded machine with sanitizers must not turn that into plain text here.
    qarv::test::LiftedHighlightBudget lifted;
    const Style plain = fg(theme::code_plain());
    const auto body_rows = [&](std::string_view language) {
        qarv::ui::markdown::links::LinkedLines lines;
        entry::effect_body::push_effect_body(lines, {{"def f(x):", std::nullopt, ""}, {"    return 42", std::nullopt, ""}},
                                             40, plain, language, {});
        return lines;
    };
    const auto coloured = body_rows("py");
    EXPECT_EQ(rows(coloured), (std::vector<std::string>{"  ⎢ def f(x):", "  ⎣     return 42"}));
    // Span 0 is the bar, so more than two spans means that the code was split into tokens.
    ASSERT_GT(coloured.lines()[0].spans.size(), 2u);
    EXPECT_EQ(coloured.lines()[0].spans[1].content, "def");
    EXPECT_NE(coloured.lines()[0].spans[1].style, plain);
    const auto uncoloured = body_rows("");
    // The bar and one span of text: with no language the line is not split.
    ASSERT_EQ(uncoloured.lines()[0].spans.size(), 2u);
    EXPECT_EQ(uncoloured.lines()[0].spans[1].style, plain);

    // A block comment over two rows: the second row is highlighted on its own,
    // so it is not drawn as a comment.
    qarv::ui::markdown::links::LinkedLines comment;
    entry::effect_body::push_effect_body(comment, {{"/* open", std::nullopt, ""}, {"close */ x", std::nullopt, ""}}, 40,
                                         plain, "rs", {});
    ASSERT_GE(comment.lines()[1].spans.size(), 2u);
    EXPECT_NE(comment.lines()[0].spans[1].style, comment.lines()[1].spans[1].style);

    const auto diff_rows = diff::render_edit_diff({{"let a = 1;", "let b = 2;", 3}}, "rs");
    ASSERT_EQ(diff_rows.size(), 2u);
    for (const auto& r : diff_rows) {
        const bool removed = r.spans[1].content == "- ";
        // Number and sign take the first two spans, so more than three leaves at least two tokens
        // of code.
        ASSERT_GT(r.spans.size(), 3u) << "the line's text is split into tokens";
        EXPECT_EQ(r.spans[2].content, "let");
        for (std::size_t k = 2; k < r.spans.size(); ++k) {
            // Dimming has to be applied to every token of a removed line, not just to the first.
            EXPECT_EQ(r.spans[k].style.add_modifier.contains(Modifier::DIM), removed && theme::is_ansi()) << k;
        }
    }
}

// The result part of an open call is formatted once per revision: later frames
// of the same revision, width and theme take it from the markdown cache.
TEST(EffectResultCache, MegabyteBodyIsFormattedOncePerRevision) {
    std::string output;
    const std::string filler(150, 'x');
    while (output.size() < 1'000'000) output += "line " + std::to_string(output.size()) + " " + filler + "\n";
    // Building the state as Json and dumping it escapes the line breaks, so the text can be joined
    // into a larger JSON string.
    Json state{{"status", "completed"}, {"output", Json{{"stdout", output}}}};
    const auto call = entry(R"({"detail":{"kind":"shell","display":{"verb":"Ran","message":"make"}},"state":)" +
                            state.dump() + "}");
    qarv::ui::markdown::cache::MarkdownCache cache;
    entry::effect::EffectContext ctx;
    // Without this the call stays closed and its result part would not be drawn.
    ctx.expanded = true;
    ctx.index = 3;
    ctx.revision = 7;
    // The context is captured by reference, so raising ctx.revision further down changes what the
    // next frame asks for.
    const auto frame = [&] {
        qarv::ui::markdown::links::LinkedLines lines;
        entry::effect::push_effect(lines, call, ctx, std::nullopt, 0, 200, &cache);
        return lines.len();
    };
    // The counter goes on counting over the whole run, so only the difference from this starting
    // value is meaningful.
    const std::uint64_t before = entry::effect::results_built();
    const std::size_t drawn = frame();
    EXPECT_GT(drawn, 6'000u);
    // Frames served from the cache must still put out every row, not just skip the work.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), drawn);
    EXPECT_EQ(entry::effect::results_built() - before, 1u);
    ctx.revision = 8;
    frame();
    frame();
    // Two more frames add a single build: the new revision misses once, and the second frame finds
    // the result stored.
    EXPECT_EQ(entry::effect::results_built() - before, 2u);
}

// Several tests expect different styles depending on is_ansi(), so the list needs one theme of
// each sort to run both sides.
INSTANTIATE_TEST_SUITE_P(Themes, EffectRender, ::testing::Values("ansi-dark", "textual-dark"));

}  // namespace
