/*
 * Feeds key, paste and mouse events straight into the question form's handlers and checks the
 * state they leave: highlighted row, ticks, free text, cursor, scroll offset and the frames sent
 * out. Keys shows a form through the fixture, then press and type pass events on one by one;
 * Clicks builds on it and supplies the screen rows that a drawn frame would have left, as no frame
 * is drawn here. Rows count from 0, so with options A and B the digit 3 means row 2, the free
 * text. The scroll tests call the scroll arithmetic directly.
 */
#include "question_app/question_input.hpp"

#include <gtest/gtest.h>

#include "question_app/fixture.hpp"
#include "question_app/scroll.hpp"

namespace qarv::question_input {
namespace {

using namespace std::chrono_literals;
using question_app::test::Fixture;
using question_app::test::form;
using question_app::test::question;
using tui::KeyCode;

tui::KeyEvent key(KeyCode::Type type, std::uint8_t mods = tui::mods::kNone) {
    return tui::KeyEvent{KeyCode::of(type), mods, tui::KeyKind::Press};
}
tui::KeyEvent ch(char32_t c, std::uint8_t mods = tui::mods::kNone) {
    return tui::KeyEvent{KeyCode::ch(c), mods, tui::KeyKind::Press};
}

struct Keys : Fixture {
    // Two options and a free-text row, single-select, after the input grace; a
    // second question so that Left and Right move.
    explicit Keys(bool multi = false, std::size_t count = 1) {
        // The questions are named Q0, Q1 and so on; the expected frames below quote these names.
        std::vector<server::json::Json> qs;
        for (std::size_t i = 0; i < count; ++i) qs.push_back(question("Q" + std::to_string(i), {"A", "B"}, multi));
        show("cb-1", form(qs));
    }
    void press(const tui::KeyEvent& k) { handle_key(app, *client, k); }
    void type(std::string_view text) {
        // One key event per byte, so the text has to be ASCII: a two-byte letter would arrive as
        // two wrong keys.
        for (char c : text) press(ch(static_cast<char32_t>(c)));
    }
};

// Keys that move the highlight or edit the text without answering. Whatever the case, the form
// stays open, no answer is stored and nothing is sent.
TEST(QuestionKeys, KeyTable) {
    struct Case {
        const char* name;
        std::size_t start;  // highlighted row before the key
        tui::KeyEvent k;
        std::size_t row;    // highlighted row after it
        std::string text;   // the free text after it
    };
    const Case cases[] = {
        {"3 highlights the free-text row", 0, ch(U'3'), 2, ""},
        {"4 is past the numbered rows", 0, ch(U'4'), 0, ""},
        {"0 on an option does nothing", 1, ch(U'0'), 1, ""},
        {"0 on the free-text row is typed", 2, ch(U'0'), 2, "0"},
        {"j moves down", 1, ch(U'j'), 2, ""},
        {"k moves up and wraps", 0, ch(U'k'), 2, ""},
        {"J does nothing", 0, ch(U'J'), 0, ""},
        {"j on the free-text row is typed", 2, ch(U'j'), 2, "j"},
        {"Up leaves the free-text row", 2, key(KeyCode::Type::Up), 1, ""},
        {"Down wraps", 2, key(KeyCode::Type::Down), 0, ""},
        {"Left in a one-question form does nothing", 0, key(KeyCode::Type::Left), 0, ""},
        {"Tab does nothing", 0, key(KeyCode::Type::Tab), 0, ""},
        {"Shift+Enter on the free-text row changes nothing", 2, key(KeyCode::Type::Enter, tui::mods::kShift), 2, ""},
        {"Ctrl+J on the free-text row is no line break", 2, ch(U'j', tui::mods::kControl), 2, ""},
        {"Enter with a blank text does nothing", 2, key(KeyCode::Type::Enter), 2, ""},
    };
    for (const auto& c : cases) {
        // A new form per case, so text typed in one case cannot show up in the next.
        Keys f;
        // Sets the row directly rather than by keys, so a case does not depend on the movement
        // keys that other cases test.
        question_app::set_selected_option(f.app, c.start);
        f.press(c.k);
        EXPECT_TRUE(f.q().open) << c.name;
        EXPECT_EQ(f.q().selected_option, c.row) << c.name;
        EXPECT_EQ(question_app::other_text(f.q(), 0), c.text) << c.name;
        EXPECT_TRUE(f.q().answers.empty()) << c.name;
        EXPECT_TRUE(f.sent().empty()) << c.name;
    }
}

TEST(QuestionKeys, DigitsAnswerAfterTheGraceOnly) {
    Keys f;
    // The fixture's clock starts at a time T when keys already count. Here it goes to T - 600 +
    // 200 = T - 400 ms, where the digit is dropped, and then by another 400 ms back to T, where
    // the same digit answers.
    f.now -= 600ms;
    f.now += 200ms;
    f.press(ch(U'2'));
    EXPECT_EQ(f.q().selected_option, 0u);  // not even the highlight moves
    f.now += 400ms;
    f.press(ch(U'2'));
    EXPECT_FALSE(f.q().open);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["result"]["output"]["result"]["answers"][0]["answer"], "B");
}

TEST(QuestionKeys, MultiSelectDigitsToggleAndTypingTicksTheFreeTextRow) {
    Keys f(true);
    f.press(ch(U'2'));
    // The set holds row indexes, not digits: key 2 ticks row 1.
    EXPECT_EQ(f.q().selections[0], (std::set<std::size_t>{1}));
    f.press(ch(U'2'));
    EXPECT_TRUE(f.q().selections[0].empty());
    f.press(ch(U'3'));
    // The tick follows the text: the first non-blank character sets it, and deleting the last
    // character takes it away again.
    f.type("x");
    EXPECT_EQ(f.q().selections[0], (std::set<std::size_t>{2}));
    f.press(key(KeyCode::Type::Backspace));
    EXPECT_TRUE(f.q().selections[0].empty());
    // Two blanks do not count as text, so the row stays unticked. The Enter below still ticks it
    // with only those blanks in it.
    f.type("  ");
    EXPECT_TRUE(f.q().selections[0].empty());
    // Plain Enter on the free-text row toggles its tick.
    f.press(key(KeyCode::Type::Enter));
    EXPECT_EQ(f.q().selections[0], (std::set<std::size_t>{2}));
    f.press(key(KeyCode::Type::Enter));
    EXPECT_TRUE(f.q().selections[0].empty());
}

TEST(QuestionKeys, FreeTextAnswerAndEsc) {
    Keys f;
    f.press(ch(U'3'));
    f.type("later");
    // On the free-text row Left moves the cursor, here from 5 to 4. The Enter after it sends the
    // whole text, not just the part before the cursor.
    f.press(key(KeyCode::Type::Left));
    EXPECT_EQ(f.q().cursor, 4u);
    f.press(key(KeyCode::Type::Enter));
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the dumped text pins the order of the members as well as their values.
    EXPECT_EQ(sent[0]["params"]["result"]["output"]["result"].dump(),
              R"({"answers":[{"question":"Q0","answer":"later","isOther":true}],"cancelled":false})");

    Keys g;
    // Esc sends a result too: no answers and the cancelled flag, so the asking side is not left
    // waiting.
    g.press(key(KeyCode::Type::Esc));
    sent = g.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["result"]["output"]["result"].dump(), R"({"answers":[],"cancelled":true})");
}

TEST(QuestionKeys, LeftAndRightMoveBetweenQuestions) {
    Keys f(false, 3);
    // Left from the first of three questions wraps to index 2, and Right from there wraps back to
    // 0.
    f.press(key(KeyCode::Type::Left));
    EXPECT_EQ(f.q().current_index, 2u);
    f.press(key(KeyCode::Type::Right));
    EXPECT_EQ(f.q().current_index, 0u);
}

TEST(QuestionPaste, FirstLineOnlyAndOnlyOnTheFreeTextRow) {
    EXPECT_EQ(first_paste_line("abc\ndef"), "abc");
    // Besides the ASCII breaks these are U+0085, U+2028 and U+2029 in UTF-8. Nothing of a
    // multi-byte separator may stay at the end of the kept text.
    for (const char* sep : {"\n", "\v", "\f", "\r", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
        EXPECT_EQ(first_paste_line(std::string("ab") + sep + "cd"), "ab") << sep;
    // A tab is kept. The letter é ends in byte A9, as U+2029 does, so a search for single bytes
    // would cut it in half.
    EXPECT_EQ(first_paste_line("a\tb é"), "a\tb é");

    Keys f;
    // The highlight is on option row 0, so the paste is dropped and not kept for later.
    handle_paste(f.app, "abc");
    EXPECT_EQ(question_app::other_text(f.q(), 0), "");
    f.press(ch(U'3'));
    f.type("XY");
    // Puts the cursor between X and Y. The paste goes in there, and the cursor ends after it: 1 +
    // 3 = 4.
    f.press(key(KeyCode::Type::Left));
    handle_paste(f.app, "abc\ndef");
    EXPECT_EQ(question_app::other_text(f.q(), 0), "XabcY");
    EXPECT_EQ(f.q().cursor, 4u);
}

tui::MouseEvent mouse(tui::MouseKind kind, std::uint16_t col, std::uint16_t row,
                      tui::MouseButton button = tui::MouseButton::Left) {
    return tui::MouseEvent{kind, button, col, row, tui::mods::kNone};
}

// Each pair in option_rows is a screen row and the form row drawn on it, which is how a click
// finds its target.
struct Clicks : Keys {
    explicit Clicks(bool multi) : Keys(multi) {
        // Rows as a frame drew them: options on screen rows 10 and 11, the free-text row on 12, submit on 14.
        q().option_rows = {{10, 0}, {11, 1}, {12, 2}};
        // Only a multi-select form has a submit row, form row 3; screen row 13 belongs to no row.
        if (multi) q().option_rows.emplace_back(14, 3);
    }
    // A click takes both events at the same place; a press alone or a release elsewhere does not
    // count as one.
    void click_at(std::uint16_t col, std::uint16_t row) {
        handle_mouse(app, mouse(tui::MouseKind::Down, col, row));
        handle_mouse(app, mouse(tui::MouseKind::Up, col, row));
    }
};

TEST(QuestionMouse, ClicksHighlightAndTickButNeverAnswer) {
    Clicks f(false);
    f.click_at(5, 11);
    EXPECT_EQ(f.q().selected_option, 1u);
    EXPECT_TRUE(f.q().answers.empty());

    Clicks m(true);
    m.click_at(5, 10);
    EXPECT_EQ(m.q().selections[0], (std::set<std::size_t>{0}));
    // A click on submit highlights row 3 and no more; the form stays open.
    m.click_at(5, 14);
    EXPECT_EQ(m.q().selected_option, 3u);
    EXPECT_TRUE(m.q().open);
    m.click_at(5, 12);  // the free-text row is ticked even while blank, and stays ticked
    m.click_at(5, 12);
    EXPECT_EQ(m.q().selections[0], (std::set<std::size_t>{0, 2}));
    EXPECT_TRUE(m.sent().empty());
}

TEST(QuestionMouse, PressAndReleaseOnDifferentRowsIsASelection) {
    Clicks f(true);
    // The press is on option 0 and the release on option 1. The highlight stays at 0 and no tick
    // is set, so neither end of the drag acts as a click.
    handle_mouse(f.app, mouse(tui::MouseKind::Down, 5, 10));
    handle_mouse(f.app, mouse(tui::MouseKind::Drag, 8, 11));
    handle_mouse(f.app, mouse(tui::MouseKind::Up, 8, 11));
    EXPECT_EQ(f.q().selected_option, 0u);
    EXPECT_TRUE(f.q().selections[0].empty());
    // Other buttons are ignored.
    handle_mouse(f.app, mouse(tui::MouseKind::Down, 5, 11, tui::MouseButton::Right));
    handle_mouse(f.app, mouse(tui::MouseKind::Up, 5, 11, tui::MouseButton::Right));
    EXPECT_EQ(f.q().selected_option, 0u);
}

TEST(QuestionMouse, WheelDetachesAndTheFrameClampsIt) {
    Keys f;
    // Each wheel step moves two lines, so three give 6. The wheel knows no content height; the
    // limit comes with the next reconcile_scroll.
    for (int i = 0; i < 3; ++i) wheel(f.app, false);
    EXPECT_EQ(f.q().viewport.offset, 6u);
    EXPECT_TRUE(f.q().viewport.detached);
    // Content 4 lines taller than the 10 visible ones; the highlight on line 2.
    question_app::scroll::OptionRows rows = {{2, 0}, {3, 1}, {4, 2}};
    // The largest offset is 14 - 10 = 4. A detached view is cut to that and does not jump back to
    // the highlight.
    EXPECT_EQ(question_app::scroll::reconcile_scroll(f.q().viewport, 0, rows, 10, 14), 4u);
    EXPECT_EQ(f.q().viewport.offset, 4u);
    f.press(key(KeyCode::Type::Down));  // a keyboard move follows the highlight again
    EXPECT_EQ(question_app::scroll::reconcile_scroll(f.q().viewport, 1, rows, 10, 14), 3u);
    // From 3 to 1, then to 0, not to -1.
    wheel(f.app, true);
    wheel(f.app, true);
    EXPECT_EQ(f.q().viewport.offset, 0u);
}

TEST(QuestionScroll, FollowsTheHighlightWithoutPushingItsFirstLineOut) {
    // One viewport goes through all the calls, so each starts from the offset the last one left.
    question_app::Viewport v;
    // A two-line option at lines 8-9 below a view of 5 lines: just far enough.
    question_app::scroll::OptionRows rows = {{2, 0}, {8, 1}, {9, 1}, {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2},
                                             {15, 2}, {16, 2}};
    EXPECT_EQ(question_app::scroll::reconcile_scroll(v, 1, rows, 5, 20), 5u);
    // Taller than the view: its first line at the top.
    EXPECT_EQ(question_app::scroll::reconcile_scroll(v, 2, rows, 5, 20), 10u);
    // Above the view: its first line at the top.
    EXPECT_EQ(question_app::scroll::reconcile_scroll(v, 0, rows, 5, 20), 2u);
    // Detached, or nothing visible: kept (and clamped).
    v.detach_at(40);
    EXPECT_EQ(question_app::scroll::reconcile_scroll(v, 0, rows, 5, 20), 15u);
    const auto shown = question_app::scroll::visible_option_rows(rows, 8, 3, 20);
    EXPECT_EQ(shown, (question_app::scroll::OptionRows{{21, 1}, {22, 1}, {23, 2}}));
}

}  // namespace
}  // namespace qarv::question_input
