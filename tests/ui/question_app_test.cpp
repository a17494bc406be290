#include "ui/question_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/tui_buffer.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::question_app {
namespace {

using qarv::question_app::QuestionChoice;
using qarv::question_app::UserQuestion;

UserQuestion q(std::string text, std::vector<std::string> labels, bool multi = false, std::string header = "") {
    UserQuestion out;
    out.question = std::move(text);
    out.header = std::move(header);
    for (auto& l : labels) out.options.push_back(QuestionChoice{std::move(l), ""});
    out.multi_select = multi;
    return out;
}

State shown(std::vector<UserQuestion> questions) {
    State s;
    s.open = true;
    s.questions = std::move(questions);
    return s;
}

std::vector<std::string> texts(const Rows& r) {
    std::vector<std::string> out;
    for (const auto& l : r.lines) out.push_back(l.text());
    return out;
}

struct Drawn {
    tui::Buffer buf;
    ui::mouse::Regions regions;
    ui::selection::region::Region panel;
};

Drawn draw_at(State& s, std::uint16_t width, std::uint16_t height) {
    Drawn d{tui::Buffer(tui::Rect(0, 0, width, height)), {}, {}};
    Surroundings around;
    around.transcript_empty = false;
    around.bottom_bar = [](tui::Buffer& b, tui::Rect r) { b.set_string(r.x, r.y, "bottom bar", {}); };
    draw(s, true, around, d.regions, d.panel, d.buf, d.buf.area());
    return d;
}

std::size_t columns(const std::string& s) {
    std::size_t w = 0;
    for (unsigned char c : s) w += (c & 0xC0) != 0x80 ? 1 : 0;
    return w;
}
std::string edge(const char* left, const char* right, std::size_t width) {
    std::string out = left;
    for (std::size_t i = 0; i + 2 < width; ++i) out += "─";
    return out + right;
}
// "│ " + text + padding + "│"
std::string boxed(const std::string& text, std::size_t width) {
    const std::string inner = " " + text;
    return "│" + inner + std::string(width - 2 - columns(inner), ' ') + "│";
}

TEST(QuestionDialog, OneQuestionForm) {
    State s = shown({q("Push now?", {"Yes", "No"})});
    s.questions[0].options[0].description = "Push now";
    EXPECT_EQ(texts(rows(s, 60, false)),
              (std::vector<std::string>{"Push now?", "", "› 1. Yes - Push now", "  2. No", "  3. Type your answer...",
                                        "", "↑↓/jk navigate  Enter select  Esc cancel"}));
    auto d = draw_at(s, 60, 20);
    const auto screen = test::rows_text(d.buf);
    // 7 content lines: a 9-row panel above the bottom bar.
    EXPECT_EQ(screen[19], "bottom bar");
    EXPECT_EQ(screen[10], edge("┌", "┐", 60));
    EXPECT_EQ(screen[11], boxed("Push now?", 60));
    EXPECT_EQ(screen[13], boxed("› 1. Yes - Push now", 60));
    EXPECT_EQ(screen[16], boxed("", 60));
    EXPECT_EQ(screen[17], boxed("↑↓/jk navigate  Enter select  Esc cancel", 60));
    EXPECT_EQ(screen[18], edge("└", "┘", 60));
    EXPECT_EQ(s.option_rows, (qarv::question_app::scroll::OptionRows{{13, 0}, {14, 1}, {15, 2}}));
    ASSERT_NE(d.regions.last_of(ui::mouse::MouseTarget::Question), nullptr);
    EXPECT_EQ(d.regions.last_of(ui::mouse::MouseTarget::Question)->rect, tui::Rect(0, 10, 60, 9));
    EXPECT_EQ(d.panel.area, tui::Rect(2, 11, 56, 7));
    EXPECT_EQ(d.panel.holes, (std::vector<ui::selection::region::Hole>{{13, 2, 6}, {14, 2, 6}, {15, 2, 6}}));
}

// A tab in the question or an option label reads as white space on screen.
TEST(QuestionDialog, TabInALabelIsWhiteSpace) {
    State s = shown({q("Pick\tone", {"c1\tc2\tc3", "d"})});
    const auto screen = test::rows_text(draw_at(s, 60, 20).buf);
    EXPECT_NE(std::find(screen.begin(), screen.end(), boxed("Pick one", 60)), screen.end());
    EXPECT_NE(std::find(screen.begin(), screen.end(), boxed("› 1. c1 c2 c3", 60)), screen.end());
}

TEST(QuestionDialog, TabsAndHints) {
    State s = shown({q("a", {"x"}, false, "Lang"), q("b", {"y"}), q("c", {"z"}, true, "Size")});
    s.answers[0] = {"x", false};
    s.current_index = 1;
    EXPECT_EQ(tabs(s), " Lang ✓   [Q2]   Size ");
    const auto lines = texts(rows(s, 60, false));
    EXPECT_EQ(lines[0], " Lang ✓   [Q2]   Size ");
    EXPECT_EQ(lines.back(), "←→ questions  ↑↓/jk navigate  Enter select  Esc cancel");
    s.current_index = 2;
    EXPECT_EQ(texts(rows(s, 60, false)).back(), "←→ questions  ↑↓/jk navigate  Enter toggle  Esc cancel");
}

TEST(QuestionDialog, RowTexts) {
    EXPECT_EQ(question_rows::option_prefix(true, 0, false, false), "› 1. ");
    EXPECT_EQ(question_rows::option_prefix(false, 1, true, true), "  2. [x] ");
    EXPECT_EQ(question_rows::option_prefix(false, 2, true, false), "  3. [ ] ");
    EXPECT_EQ(question_rows::submit_row(true, true).text(), "›    Submit →");
    EXPECT_EQ(question_rows::submit_row(false, false).text(), "     Next →");

    State s = shown({q("Pick", {"Alpha", "Beta"}, true), q("Other", {"x"})});
    s.selections[0] = {1};
    s.selected_option = 3;
    const auto lines = texts(rows(s, 60, false));
    EXPECT_EQ(lines[4], "  1. [ ] Alpha");
    EXPECT_EQ(lines[5], "  2. [x] Beta");
    EXPECT_EQ(lines[6], "  3. [ ] Type your answer...");
    EXPECT_EQ(lines[8], "›    Next →");
}

TEST(QuestionDialog, CaretOnThePlaceholderAndAfterTheText) {
    const auto caret = question_rows::caret_style();
    auto empty = question_rows::other_row("› 3. ", true, "", 0, true);
    ASSERT_GE(empty.spans.size(), 3u);
    EXPECT_EQ(empty.spans[1].content, "T");
    EXPECT_EQ(empty.spans[1].style, caret);
    EXPECT_NE(empty.spans[2].style, caret);
    EXPECT_EQ(empty.text(), "› 3. Type your answer...");

    auto typed = question_rows::other_row("› 3. ", true, "ab", 2, true);
    ASSERT_EQ(typed.spans.size(), 4u);
    EXPECT_EQ(typed.spans[1].content, "a");
    EXPECT_NE(typed.spans[2].style, caret);
    EXPECT_EQ(typed.spans[3].content, " ");
    EXPECT_EQ(typed.spans[3].style, caret);

    // Blink phase off or another row highlighted: no caret.
    for (const auto& span : question_rows::other_row("  3. ", false, "ab", 2, false).spans)
        EXPECT_NE(span.style, caret);
}

TEST(QuestionDialog, LongFreeTextIsCutNotWrapped) {
    State s = shown({q("Q", {"A"})});
    s.other_texts[0] = std::string(200, 'w');
    auto d = draw_at(s, 40, 30);
    const auto screen = test::rows_text(d.buf);
    int rows_with_w = 0;
    for (const auto& line : screen)
        if (line.find("www") != std::string::npos) ++rows_with_w;
    EXPECT_EQ(rows_with_w, 1);
}

TEST(QuestionDialog, PanelHeights) {
    // 26 options: 1 + 1 + 26 + 1 + 1 + 1 = 31 content lines, more than fit on 40 rows.
    std::vector<std::string> labels;
    for (int i = 0; i < 26; ++i) labels.push_back("opt" + std::to_string(i));
    State tall = shown({q("Q", labels)});
    auto d = draw_at(tall, 60, 40);
    const auto* region = d.regions.last_of(ui::mouse::MouseTarget::Question);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->rect.height, 28);
    EXPECT_TRUE(region->scrollbar.has_value());

    // 10 content lines: the question, a blank, 5 options, the free-text row, a blank, the hints.
    State ten = shown({q("Q", {"a", "b", "c", "d", "e"})});
    ASSERT_EQ(rows(ten, 56, false).lines.size(), 10u);
    auto e = draw_at(ten, 60, 40);
    region = e.regions.last_of(ui::mouse::MouseTarget::Question);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->rect.height, 12);
    EXPECT_FALSE(region->scrollbar.has_value());

    // Two rows: the panel chunk is under 3 rows and nothing of it is drawn.
    State small = shown({q("Q", {"a"})});
    auto f = draw_at(small, 20, 2);
    for (const auto& line : test::rows_text(f.buf)) EXPECT_EQ(line.find("┌"), std::string::npos);
}

TEST(QuestionDialog, ScrollingFollowsTheHighlightAndGapsAreOnlyForLinesInView) {
    std::vector<std::string> labels;
    for (int i = 0; i < 30; ++i) labels.push_back("option " + std::to_string(i));
    State s = shown({q("Q", labels)});
    s.selected_option = 25;
    auto d = draw_at(s, 60, 20);  // a 14-row panel: 12 visible lines
    EXPECT_EQ(s.viewport.offset, 28 - 12 + 0);  // option 25 is content line 27
    ASSERT_FALSE(s.option_rows.empty());
    EXPECT_EQ(s.option_rows.back().second, 25u);
    EXPECT_EQ(d.panel.holes.size(), 12u);
    for (const auto& hole : d.panel.holes) {
        EXPECT_GE(hole.row, d.panel.area.y);
        EXPECT_LT(hole.row, d.panel.area.y + d.panel.area.height);
    }
    const auto screen = test::rows_text(d.buf);
    bool seen = false;
    for (const auto& line : screen) seen = seen || line.find("› 26. option 25") != std::string::npos;
    EXPECT_TRUE(seen);

    // Detached by the wheel: a click moving the highlight does not scroll.
    s.viewport.detach_at(0);
    s.selected_option = 29;
    draw_at(s, 60, 20);
    EXPECT_EQ(s.viewport.offset, 0);
}

TEST(QuestionDialog, WrappedOptionsHaveOneRowPairPerLine) {
    State s = shown({q("Q", {"a very long label that wraps over the narrow panel"})});
    const Rows r = rows(s, 20, false);
    std::size_t lines_of_option = 0;
    for (const auto& [line, index] : r.option_rows) lines_of_option += index == 0 ? 1 : 0;
    EXPECT_GT(lines_of_option, 1u);
    EXPECT_EQ(r.prefix_gaps.front(), (std::pair<std::uint16_t, std::uint16_t>{2, 5}));
}

}  // namespace
}  // namespace qarv::ui::question_app
