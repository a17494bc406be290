/*
 * Checks how the prompt box is painted, cell by cell, and where it reports the caret. The fixture
 * owns one ChatInput; a test edits its text, byte cursor, mentions or scroll, wraps it in a
 * DrawState with the surrounding conditions such as focus, blink and voice, and draws into a small
 * buffer. The state refers to the input and does not copy it, so a later edit shows in the next
 * draw. Colours are compared with the active theme, which is shared state. The last test checks
 * the mention ranges and styles of a single row without drawing.
 */
#include "ui/chat_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/tui_buffer.hpp"
#include "tui/unicode.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::chat_input {
namespace {

using qarv::chat_input::ChatInput;
using qarv::chat_input::InputMode;
using tui::Modifier;

class ComposerDraw : public ::testing::Test {
protected:
    // The theme outlives a test and one test switches it, so each starts by setting it again.
    void SetUp() override { use_theme("textual-dark"); }
    static void use_theme(std::string_view name) {
        theme::registry::set_active_index(*theme::registry::index_of(name));
    }
    // At the default size rows 0 and 4 are the borders and rows 1 to 3 hold text. The marker and a
    // blank take columns 0 and 1, so byte 0 of the first visible row is painted at column 2.
    tui::Buffer draw_state(const DrawState& state, std::uint16_t w = 20, std::uint16_t h = 5) {
        tui::Buffer buf(tui::Rect{0, 0, w, h});
        draw(state, buf, buf.area());
        return buf;
    }
    tui::Buffer draw_input(std::uint16_t w = 20, std::uint16_t h = 5) { return draw_state(DrawState{in}, w, h); }
    static const tui::Cell& at(const tui::Buffer& b, std::uint16_t x, std::uint16_t y) { return *b.cell(x, y); }
    // Tells the cursor by its background alone. Under ansi-dark the cursor cell is checked by its
    // REVERSED modifier instead.
    static bool is_cursor(const tui::Cell& c) { return c.bg == theme::input_cursor_bg(); }

    ChatInput in;
};

TEST_F(ComposerDraw, EmptyPromptShowsMarkerAndCursorCell) {
    auto buf = draw_input();
    EXPECT_EQ(test::row_text(buf, 1), ">");
    EXPECT_EQ(at(buf, 0, 1).fg, tui::Color::hex(0xff8205));
    EXPECT_TRUE(at(buf, 0, 1).modifier.contains(Modifier::BOLD));
    EXPECT_EQ(at(buf, 2, 1).symbol(), " ");
    EXPECT_TRUE(is_cursor(at(buf, 2, 1)));
    EXPECT_EQ(at(buf, 5, 0).symbol(), "─");
    EXPECT_EQ(at(buf, 5, 4).symbol(), "─");

    // The word joiner is in the line, never a cell.
    RowContext ctx;
    ctx.prompt = "> ";
    const tui::Line line = render_body_line(Row{"", 0, 0, 0, true}, ctx);
    ASSERT_EQ(line.spans.size(), 2u);
    EXPECT_EQ(line.spans[1].content, "\u2060");
}

TEST_F(ComposerDraw, ModeMarkers) {
    for (auto [mode, marker] : {std::pair{InputMode::Shell, "!"}, std::pair{InputMode::Command, "/"},
                                std::pair{InputMode::Teleport, "&"}}) {
        in.mode = mode;
        EXPECT_EQ(test::row_text(draw_input(), 1), marker);
    }
}

TEST_F(ComposerDraw, HaltedMutesTextWithoutCursorBandOrMentions) {
    in.text = "@a.txt go";
    in.cursor = 2;
    // The mention covers bytes 0 to 5, "@a.txt". Without halted those cells would have the mention
    // colour, and columns 2 to 10 below span the whole text.
    ASSERT_TRUE(in.add_mention(0, 6));
    DrawState s{in};
    s.halted = true;
    auto buf = draw_state(s);
    EXPECT_EQ(test::row_text(buf, 1), "> @a.txt go");
    for (std::uint16_t x = 2; x < 11; ++x) {
        EXPECT_EQ(at(buf, x, 1).fg, theme::muted_style().fg) << x;
        EXPECT_FALSE(is_cursor(at(buf, x, 1))) << x;
        EXPECT_NE(at(buf, x, 1).bg, theme::input_cursor_line_bg()) << x;
    }
}

TEST_F(ComposerDraw, CursorOverSelectionOverMention) {
    in.text = "@a.txt go";
    ASSERT_TRUE(in.add_mention(0, 6));
    // The selection covers bytes 1 to 3, at columns 3 to 5, and the cursor on byte 4 sits at
    // column 6. Column 7 is the mention's last cell, outside the selection, and column 9 is plain
    // text.
    in.selection_anchor = 1;
    in.cursor = 4;
    auto buf = draw_input();
    const tui::Color mention = theme::tint(theme::primary());
    EXPECT_EQ(at(buf, 2, 1).fg, mention);                              // "@": mention only
    EXPECT_TRUE(at(buf, 3, 1).modifier.contains(Modifier::REVERSED));  // selected mention cell
    EXPECT_TRUE(is_cursor(at(buf, 6, 1)));                             // the cursor wins
    EXPECT_FALSE(at(buf, 6, 1).modifier.contains(Modifier::REVERSED));
    EXPECT_EQ(at(buf, 7, 1).fg, mention);
    EXPECT_EQ(at(buf, 9, 1).fg, theme::foreground());
}

TEST_F(ComposerDraw, CursorCoversAWideGraphemeOrATabWhole) {
    // The wide character is three bytes and two cells, so the tab is byte 3 and starts at column
    // 4.
    in.text = "\u4e2d\tx";
    in.cursor = 0;
    auto buf = draw_input();
    EXPECT_TRUE(is_cursor(at(buf, 2, 1)));
    EXPECT_TRUE(is_cursor(at(buf, 3, 1)));
    EXPECT_FALSE(is_cursor(at(buf, 4, 1)));
    in.cursor = 3;  // on the tab: two cells from column 2
    buf = draw_input();
    EXPECT_TRUE(is_cursor(at(buf, 4, 1)));
    EXPECT_TRUE(is_cursor(at(buf, 5, 1)));
    EXPECT_EQ(at(buf, 6, 1).symbol(), "x");
    EXPECT_FALSE(is_cursor(at(buf, 6, 1)));
}

TEST_F(ComposerDraw, ArgumentHintFillsTheCursorCell) {
    in.text = "/model ";
    // With the cursor at the end, at column 9, the hint's first character goes into the cursor
    // cell instead of after it, so the text does not shift when the hint appears.
    in.cursor = in.text.size();
    DrawState s{in};
    s.hint = "<name>";
    auto buf = draw_state(s);
    EXPECT_EQ(test::row_text(buf, 1), "> /model <name>");
    EXPECT_EQ(at(buf, 9, 1).symbol(), "<");
    EXPECT_TRUE(is_cursor(at(buf, 9, 1)));
    EXPECT_EQ(at(buf, 10, 1).fg, theme::muted_style().fg);
    in.cursor = 0;  // elsewhere: the whole hint muted after the text
    buf = draw_state(s);
    EXPECT_EQ(test::row_text(buf, 1), "> /model <name>");
    EXPECT_FALSE(is_cursor(at(buf, 9, 1)));
    EXPECT_EQ(at(buf, 9, 1).fg, theme::muted_style().fg);
}

TEST_F(ComposerDraw, NoCursorWhileQueueSelectedOrSubagentsFocusedOrBlinkedOff) {
    struct Case {
        bool queue_selected, queue_editing, blink, subagents, cursor;
    };
    // A selected queue entry hides the cursor unless it is being edited; subagent focus or the
    // blink's off phase hides it too.
    const Case cases[] = {
        {false, false, true, false, true}, {true, false, true, false, false}, {true, true, true, false, true},
        {false, false, false, false, false}, {false, false, true, true, false},
    };
    for (const auto& c : cases) {
        DrawState s{in};
        s.queue_selected = c.queue_selected;
        s.queue_editing = c.queue_editing;
        s.blink_visible = c.blink;
        s.subagents_focused = c.subagents;
        EXPECT_EQ(is_cursor(at(draw_state(s), 2, 1)), c.cursor)
            << c.queue_selected << c.queue_editing << c.blink << c.subagents;
    }
}

TEST_F(ComposerDraw, ViewFollowsTheCursorUnlessScrolledAndKeepsTheMarker) {
    // Six lines in three rows make 3 the largest scroll. With no scroll set, the view follows the
    // cursor to l5, and the marker moves to the first visible row.
    in.text = "l0\nl1\nl2\nl3\nl4\nl5";
    in.cursor = in.text.size();
    auto buf = draw_input(20, 5);  // three text rows
    EXPECT_EQ(test::row_text(buf, 1), "> l3");
    EXPECT_EQ(test::row_text(buf, 3), "  l5");
    in.scroll = 1;
    buf = draw_input(20, 5);
    EXPECT_EQ(test::row_text(buf, 1), "> l1");
    in.scroll = 40;  // never past the last full page
    buf = draw_input(20, 5);
    EXPECT_EQ(test::row_text(buf, 1), "> l3");
    EXPECT_EQ(scroll(in, 20, 3), 3);
    // A scroll of 0 is a set value, not the same as none: the view stays at the top although the
    // cursor is on l5.
    in.scroll = 0;
    EXPECT_EQ(test::row_text(draw_input(20, 5), 1), "> l0");
}

TEST_F(ComposerDraw, CursorRowBandOnlyOnTextualDark) {
    in.text = "ab";
    in.cursor = 0;
    auto buf = draw_input();
    const tui::Color band = theme::input_cursor_line_bg();
    // If the two colours were equal, the band checks would pass with no band painted.
    ASSERT_NE(band, theme::background());
    EXPECT_EQ(at(buf, 3, 1).bg, band);
    // The text ends at column 3, so this shows that the band runs on across the empty part of the
    // row.
    EXPECT_EQ(at(buf, 18, 1).bg, band);
    EXPECT_NE(at(buf, 3, 2).bg, band);
    DrawState off{in};
    off.blink_visible = false;  // the band blinks with the cursor
    EXPECT_NE(draw_state(off).cell(3, 1)->bg, band);

    use_theme("ansi-dark");
    buf = draw_input();
    EXPECT_NE(at(buf, 3, 1).bg, band);
    EXPECT_TRUE(at(buf, 2, 1).modifier.contains(Modifier::REVERSED));  // the ansi cursor cell
}

TEST_F(ComposerDraw, TitlePerSafety) {
    struct Case {
        AgentSafety safety;
        std::string label;
        std::string title;
        tui::Color colour;
    };
    const std::vector<Case> cases = {
        {AgentSafety::Safe, "builder", " builder ─", theme::success()},
        {AgentSafety::Neutral, "builder", " builder ─", theme::muted()},
        {AgentSafety::Destructive, "builder", " builder ─", theme::warning()},
        {AgentSafety::Yolo, "builder", " builder ─", theme::error()},
        {AgentSafety::Yolo, "builder · auto-approve", " builder · auto-approve ─", theme::error()},
    };
    for (const auto& c : cases) {
        DrawState s{in};
        s.agent = AgentIndicator{c.label, c.safety};
        auto buf = draw_state(s, 40);
        const std::string top = test::row_text(buf, 0);
        // The title is compared from the end in bytes, so the row must be at least as long or the
        // subtraction would wrap.
        ASSERT_GE(top.size(), c.title.size());
        EXPECT_EQ(top.substr(top.size() - c.title.size()), c.title) << top;
        // Cells need columns, not bytes, since "─" is three bytes wide in UTF-8 but one cell. "
        // builder ─" takes 10 columns, so the label starts at 40 - 10 + 1 = 31, after the leading
        // blank.
        const auto label_x = static_cast<std::uint16_t>(40 - tui::display_width(c.title) + 1);
        EXPECT_EQ(at(buf, label_x, 0).fg, c.colour) << c.title;
    }
}

TEST_F(ComposerDraw, ControlCharactersShowAsEscapesAndNeverReachACell) {
    in.text = "a\x1b[2Jb\x07\xC2\x9B";  // ESC, BEL and the C1 CSI
    in.cursor = in.text.size();
    auto buf = draw_input(40);
    for (std::uint16_t y = 0; y < buf.area().height; ++y) {
        for (std::uint16_t x = 0; x < buf.area().width; ++x) {
            // Reading as unsigned char keeps the bytes of characters such as "─" above 0x7F; as
            // signed values they would be below 0x20 and fail.
            for (unsigned char ch : at(buf, x, y).symbol()) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << x << "," << y;
        }
    }
    EXPECT_EQ(test::row_text(buf, 1), "> a\\u{1b}[2Jb\\u{7}\\u{9b}");
    // The escapes take 6, 5 and 6 cells and the other characters 5, so 22 cells follow the two of
    // the marker.
    EXPECT_TRUE(is_cursor(at(buf, 24, 1)));  // measuring equals painting: right after the text

    // The caret on a pasted control character covers its escape.
    in.text = "x\x01y";
    in.cursor = 1;
    buf = draw_input();
    EXPECT_EQ(test::row_text(buf, 1), "> x\\u{1}y");
    for (std::uint16_t x = 3; x < 8; ++x) EXPECT_TRUE(is_cursor(at(buf, x, 1))) << x;
    EXPECT_FALSE(is_cursor(at(buf, 8, 1)));
}

// The cell where typed text goes, for the terminal's hidden cursor: whatever
// the blink phase, nothing without the focus or with the caret row scrolled off.
TEST_F(ComposerDraw, CaretCellForTheTerminalCursor) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t cursor;
        bool blink = true, queue_selected = false, subagents = false, halted = false;
        std::optional<std::uint16_t> scroll;
        std::optional<tui::Position> cell;
    };
    // The fourth case has the cursor blinked off and still expects a cell. In the last, offset 13
    // is the second byte of l4, and the view has followed it so that l4 is on the third text row.
    const Case cases[] = {
        {"empty", "", 0, true, false, false, false, {}, tui::Position{2, 1}},
        {"after a wide character and a tab", "\u4e2d\tx", 4, true, false, false, false, {}, tui::Position{6, 1}},
        {"second row", "ab\ncd", 4, true, false, false, false, {}, tui::Position{3, 2}},
        {"blinked off", "ab", 1, false, false, false, false, {}, tui::Position{3, 1}},
        {"queued prompt selected", "ab", 1, true, true, false, false, {}, std::nullopt},
        {"subagent list focused", "ab", 1, true, false, true, false, {}, std::nullopt},
        {"halted", "ab", 1, true, false, false, true, {}, std::nullopt},
        {"caret row scrolled off", "l0\nl1\nl2\nl3\nl4", 0, true, false, false, false, 2, std::nullopt},
        {"scrolled view", "l0\nl1\nl2\nl3\nl4", 13, true, false, false, false, {}, tui::Position{3, 3}},
    };
    for (const auto& c : cases) {
        in.text = c.text;
        in.cursor = c.cursor;
        // Assigned for each case, as the input is shared: a scroll left from the case before would
        // stop the view from following the cursor.
        in.scroll = c.scroll;
        DrawState s{in};
        s.blink_visible = c.blink;
        s.queue_selected = c.queue_selected;
        s.subagents_focused = c.subagents;
        s.halted = c.halted;
        tui::Buffer buf(tui::Rect{0, 0, 20, 5});
        EXPECT_EQ(draw(s, buf, buf.area()), c.cell) << c.name;
    }
}

TEST_F(ComposerDraw, PromptGlyphsForSpinnerAndVoice) {
    DrawState s{in};
    s.voice = VoiceState::Recording;
    // Levels outside 0 to 1 take the nearest end. NAN needs its own case because it compares false
    // with both limits, and it must give the lowest bar.
    for (auto [level, glyph] : {std::pair{-1.0f, "▁"}, std::pair{0.0f, "▁"}, std::pair{0.5f, "▅"},
                                std::pair{1.0f, "█"}, std::pair{7.0f, "█"}, std::pair{NAN, "▁"}}) {
        s.voice_level = level;
        EXPECT_EQ(test::row_text(draw_state(s), 1), glyph) << level;
    }
    s.voice = VoiceState::Transcribing;
    s.voice_frame = 10;
    EXPECT_EQ(test::row_text(draw_state(s), 1), "▍");
    // The voice state is still Transcribing here, so this shows that the spinner wins.
    s.spinner = "⠹";
    EXPECT_EQ(test::row_text(draw_state(s), 1), "⠹");
}

TEST(ComposerBody, RowMentionsAndStyles) {
    std::vector<mentions::Mention> spans = {{nullptr, 0, 4}, {nullptr, 6, 12}, {nullptr, 20, 22}};
    Row row{"bcdefghij", 1, 2, 0, false};  // bytes [2, 11)
    // Mentions are cut to the row and moved to start from its first byte: [0, 4) becomes [0, 2),
    // [6, 12) becomes [4, 9), and [20, 22) lies past the row and is dropped. Ends are excluded, so
    // byte 2 below has the plain text style.
    const auto ranges = row_mentions(spans, row);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {4, 9}}));
    BodyStyles styles{tui::Style{}.add(Modifier::BOLD), tui::Style{}.add(Modifier::ITALIC), ranges};
    EXPECT_EQ(styles.at(1), styles.mention);
    EXPECT_EQ(styles.at(2), styles.text);
    EXPECT_EQ(styles.at(8), styles.mention);
}

}  // namespace
}  // namespace qarv::ui::chat_input
