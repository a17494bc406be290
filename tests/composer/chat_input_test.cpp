#include "composer/chat_input.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "composer/keymap.hpp"
#include "composer/marked.hpp"

namespace qarv::chat_input {
namespace {

using keymap::edit;
using test::parse_marked;
using test::show_marked;

const std::string kAcute = "e\u0301";                 // e + combining acute: one cluster
const std::string kCoder = "\U0001F469\u200D\U0001F4BB";  // ZWJ sequence: one cluster

std::string run(std::uint32_t code, const std::string& before) {
    auto m = parse_marked(before);
    apply(code, m.text, m.cursor, m.anchor);
    return show_marked(m);
}

TEST(ChatInputApply, EveryCodeOverMixedClusters) {
    struct Case {
        std::uint32_t code;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        // 0 / 1: one cluster, anchor dropped; a Left after a selection moves from the cursor.
        {edit(0), "ab|c", "a|bc"},
        {edit(0), kAcute + "|x", "|" + kAcute + "x"},
        {edit(0), "a" + kCoder + "|", "a|" + kCoder},
        {edit(0), "中|文", "|中文"},
        {edit(0), "a^b|c", "a|bc"},
        {edit(0), "|ab", "|ab"},
        {edit(1), "|" + kAcute + "x", kAcute + "|x"},
        {edit(1), "|" + kCoder + "b", kCoder + "|b"},
        {edit(1), "a^|bc", "ab|c"},
        {edit(1), "ab|", "ab|"},
        // 2 / 3: words; across a line break.
        {edit(2), "foo bar|", "foo |bar"},
        {edit(2), "foo\n|bar", "foo|\nbar"},
        {edit(2), "中 文|", "中 |文"},
        {edit(3), "|foo bar", "foo| bar"},
        {edit(3), "foo|\nbar", "foo\n|bar"},
        // 4 / 5: smart line start, line end.
        {edit(4), "  ab|c", "  |abc"},
        {edit(4), "  |abc", "|  abc"},
        {edit(4), "|  abc", "  |abc"},
        {edit(4), "x\n^ab|c", "x\n|abc"},
        {edit(5), "a|b\ncd", "ab|\ncd"},
        // 6 to 11: the same moves, anchor set when absent and kept when present.
        {edit(6), "ab|c", "a|b^c"},
        {edit(6), "中文|", "中|文^"},
        {edit(6), "^a" + kAcute + "|", "^a|" + kAcute},
        {edit(7), "|" + kAcute + "x", "^" + kAcute + "|x"},
        {edit(7), "^a|bc", "^ab|c"},
        {edit(8), "foo bar|", "foo |bar^"},
        {edit(9), "|foo bar", "^foo| bar"},
        {edit(10), "ab|c", "|ab^c"},
        {edit(11), "a|bc", "a^bc|"},
        // 12 / 13: select all, select line.
        {edit(12), "a|bc\nd", "^abc\nd|"},
        {edit(13), "x\na|bc\nd", "x\n^abc|\nd"},
        // 14: Backspace.
        {edit(14), "ab|c", "a|c"},
        {edit(14), "x" + kAcute + "|", "x|"},
        {edit(14), "a" + kCoder + "|b", "a|b"},
        {edit(14), "中文|", "中|"},
        {edit(14), "|abc", "|abc"},
        {edit(14), "a^b" + kCoder + "|", "a|"},
        {edit(14), "a^|b", "|b"},
        // 15: Delete.
        {edit(15), "|" + kAcute + "x", "|x"},
        {edit(15), "|" + kCoder, "|"},
        {edit(15), "ab|", "ab|"},
        {edit(15), "^中文|c", "|c"},
        // 16: whole lines, with or without a selection.
        {edit(16), "a\nb|c\nd", "a\nd|"},
        {edit(16), "a^b\nc|d\ne", "e|"},
        // 17 / 18: words.
        {edit(17), "foo bar|", "foo |"},
        {edit(17), "foo ^b|ar", "foo |ar"},
        {edit(17), "|foo", "|foo"},
        {edit(18), "|foo bar", "| bar"},
        {edit(18), "|foo^ bar", "| bar"},
        // 19: to the line start; at a line start joins with the line before.
        {edit(19), "ab\ncd|", "ab\n|"},
        {edit(19), "ab\n|cd", "ab|cd"},
        {edit(19), "|ab", "|ab"},
        {edit(19), "a^b|c", "a|c"},
        {edit(19), "x" + kAcute + "|y", "|y"},
        // 20: to the line end; an empty line goes; at a line end the break.
        {edit(20), "a|bc", "a|"},
        {edit(20), "ab|\ncd", "ab|cd"},
        {edit(20), "ab\n|\ncd", "ab\n|cd"},
        {edit(20), "a^b|c\nd", "a|c\nd"},
        // Characters: inserted after replacing a selection.
        {U'b', "a|c", "ab|c"},
        {U'中', "a^bc|", "a中|"},
        {0x1F469, "|x", "\U0001F469|x"},
        {U'\n', "a|b", "a\n|b"},
        {U'x', "a^|b", "ax|b"},
        // A surrogate is no character: nothing changes.
        {0xD800, "a|b", "a|b"},
        // 22 / 23 belong to the history; 24 and beyond are no action.
        {edit(22), "a^b|", "a^b|"},
        {edit(23), "a^b|", "a^b|"},
        {edit(30), "a^b|", "a^b|"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.code, c.before), c.after) << "code " << c.code << " on " << c.before;
}

TEST(ChatInputApply, PositionsAreNormalisedFirst) {
    std::string text = "a\xC3\xA9";  // "aé"
    std::size_t cursor = 2;          // inside "é"
    std::optional<std::size_t> anchor = 99;
    apply(edit(14), text, cursor, anchor);  // deletes the selection [1, 3)
    EXPECT_EQ(text, "a");
    EXPECT_EQ(cursor, 1u);
    EXPECT_FALSE(anchor);
}

TEST(ChatInputApply, IsEditSeparatesChangesFromMoves) {
    for (std::uint32_t n = 0; n <= 13; ++n) EXPECT_FALSE(is_edit(edit(n))) << n;
    for (std::uint32_t n = 14; n <= 21; ++n) EXPECT_TRUE(is_edit(edit(n))) << n;
    EXPECT_FALSE(is_edit(edit(22)));
    EXPECT_TRUE(is_edit(U'a'));
}

TEST(ChatInputDeleteLines, LineStartsEndsAndSelections) {
    struct Case {
        std::string before;
        std::string after;
        std::optional<std::string> removed;
    };
    const std::vector<Case> cases = {
        {"|", "|", std::nullopt},
        {"^|", "|", std::nullopt},
        {"one\ntw|o", "one\n|", "two"},
        {"^one\ntwo\n|three", "|three", "one\ntwo\n"},
        {"a|bc\ndef", "d|ef", "abc\n"},
        {"a^bc\nde|f\nghi", "gh|i", "abc\ndef\n"},
        {"abc\nde|f\ng", "abc\ng|", "def\n"},  // the column is kept, never past the line
        {"|abc", "|", "abc"},
        {"ab\n|\ncd", "ab\n|cd", "\n"},
    };
    for (const auto& c : cases) {
        auto m = parse_marked(c.before);
        auto removed = delete_lines(m.text, m.cursor, m.anchor);
        EXPECT_EQ(show_marked(m), c.after) << c.before;
        EXPECT_EQ(removed, c.removed) << c.before;
    }
}

TEST(ChatInputCut, SelectionElseWholeLines) {
    auto m = parse_marked("a^bc|d\ne");
    EXPECT_EQ(cut(m.text, m.cursor, m.anchor), "bc");
    EXPECT_EQ(show_marked(m), "a|d\ne");
    EXPECT_EQ(cut(m.text, m.cursor, m.anchor), "ad\n");
    EXPECT_EQ(show_marked(m), "e|");
}

TEST(ChatInputSelection, TextAndRange) {
    EXPECT_EQ(selected_text("hello", 4, 1), "ell");
    EXPECT_EQ(selected_text("hello", 2, 2), std::nullopt);
    EXPECT_EQ(selected_text("hello", std::nullopt, 2), std::nullopt);
    EXPECT_EQ(selected_text("a\xC3\xA9", 9, 2), "\xC3\xA9");  // clamped onto boundaries first
    EXPECT_EQ(selection_range(5, 1, "hello"), (std::pair<std::size_t, std::size_t>{1, 5}));
    EXPECT_EQ(selection_range(1, 1, "hello"), std::nullopt);
}

TEST(ChatInputText, FullSubmittedLoadAndClear) {
    ChatInput in;
    in.load_full_text("&deploy it");
    EXPECT_EQ(in.mode, InputMode::Teleport);
    EXPECT_EQ(in.text, "deploy it");
    EXPECT_EQ(in.cursor, in.text.size());
    EXPECT_EQ(in.full_text(), "&deploy it");
    in.load_full_text("&");
    EXPECT_EQ(in.mode, InputMode::Teleport);
    EXPECT_EQ(in.text, "");
    in.load_full_text("/help");
    EXPECT_EQ(in.mode, InputMode::Command);
    EXPECT_EQ(in.submitted_text(), "/help");
    in.load_full_text("plain ! text");
    EXPECT_EQ(in.mode, InputMode::Prompt);
    EXPECT_EQ(in.full_text(), "plain ! text");

    in.load_full_text("!see [Pasted 5 characters] ok");
    ASSERT_TRUE(in.add_mention(4, 25, std::make_shared<const std::string>("a\nb\nc")));
    in.selection_anchor = 0;
    in.scroll = 3;
    EXPECT_EQ(in.full_text(), "!see [Pasted 5 characters] ok");
    EXPECT_EQ(in.submitted_text(), "!see a\nb\nc ok");
    const auto generation = in.history.generation();
    in.clear();
    EXPECT_EQ(in.mode, InputMode::Prompt);
    EXPECT_TRUE(in.text.empty());
    EXPECT_TRUE(in.mentions.spans().empty());
    EXPECT_EQ(in.cursor, 0u);
    EXPECT_FALSE(in.selection_anchor);
    EXPECT_FALSE(in.scroll);
    EXPECT_GT(in.history.generation(), generation);
}

TEST(ChatInputText, LineCutStart) {
    ChatInput in;
    in.text = "ab\ncd";
    in.cursor = 4;
    EXPECT_EQ(in.line_cut_start(), 3u);
    in.selection_anchor = 4;  // empty selection
    EXPECT_EQ(in.line_cut_start(), 3u);
    in.selection_anchor = 1;
    EXPECT_EQ(in.line_cut_start(), std::nullopt);
}

// A composer holding "see @src/main.cpp now" with the mention registered, and a
// collapsed paste "[Pasted 11 characters]" standing for "hello\nworld".
class AtomicEdit : public ::testing::Test {
protected:
    void SetUp() override {
        in.text = "see @src/main.cpp now [Pasted 11 characters]";
        ASSERT_TRUE(in.add_mention(4, 17));
        ASSERT_TRUE(in.add_mention(22, 44, paste));
    }
    std::string apply_code(std::uint32_t code) {
        return in.edit_atomically(std::nullopt, [code](ChatInput& c) {
                     apply(code, c.text, c.cursor, c.selection_anchor);
                 }).first;
    }
    ChatInput in;
    mentions::Payload paste = std::make_shared<const std::string>("hello\nworld");
};

TEST_F(AtomicEdit, BackspaceAtAMentionsEndRemovesItWhole) {
    in.cursor = 17;
    EXPECT_EQ(apply_code(edit(14)), "@src/main.cpp");
    EXPECT_EQ(in.text, "see  now [Pasted 11 characters]");
    EXPECT_EQ(in.cursor, 4u);
    ASSERT_EQ(in.mentions.spans_for(in.text).size(), 1u);
    EXPECT_EQ(in.mentions.spans()[0].start, 9u);
}

TEST_F(AtomicEdit, BackspaceOnAPlaceholderGivesBackItsFullText) {
    in.cursor = in.text.size();
    EXPECT_EQ(apply_code(edit(14)), "hello\nworld");
    EXPECT_EQ(in.text, "see @src/main.cpp now ");
    EXPECT_EQ(in.mentions.spans_for(in.text).size(), 1u);
}

TEST_F(AtomicEdit, CutEndingInsideAMentionTakesTheMention) {
    in.selection_anchor = 0;
    in.cursor = 8;
    auto [removed, cut_text] = in.edit_atomically(std::nullopt, [](ChatInput& c) {
        return cut(c.text, c.cursor, c.selection_anchor);
    });
    EXPECT_EQ(cut_text, "see @src");
    EXPECT_EQ(removed, "see @src/main.cpp");
    EXPECT_EQ(in.text, " now [Pasted 11 characters]");
    EXPECT_EQ(in.cursor, 0u);
    EXPECT_FALSE(in.selection_anchor);
}

TEST_F(AtomicEdit, TypingOverASelectionInsideAPlaceholderReplacesItWhole) {
    in.selection_anchor = 25;
    in.cursor = 30;
    EXPECT_EQ(apply_code(U'x'), "hello\nworld");
    EXPECT_EQ(in.text, "see @src/main.cpp now x");
    EXPECT_EQ(in.cursor, in.text.size());
}

TEST_F(AtomicEdit, AnEditOutsideTheSpansKeepsThem) {
    in.cursor = 3;
    EXPECT_EQ(apply_code(edit(14)), "e");
    EXPECT_EQ(in.text, "se @src/main.cpp now [Pasted 11 characters]");
    ASSERT_EQ(in.mentions.spans_for(in.text).size(), 2u);
    EXPECT_EQ(in.mentions.spans()[0].start, 3u);
}

TEST_F(AtomicEdit, CursorSnapsOutOfSpansAndSelectionsCoverThem) {
    // Right from just before the mention onto its first character.
    in.cursor = 4;
    apply(edit(1), in.text, in.cursor, in.selection_anchor);
    in.snap_cursor(4);
    EXPECT_EQ(in.cursor, 17u);
    // Left from just after it.
    apply(edit(0), in.text, in.cursor, in.selection_anchor);
    in.snap_cursor(17);
    EXPECT_EQ(in.cursor, 4u);
    // Shift+Right into the middle selects it all, cursor at the far end.
    in.cursor = 3;
    apply(edit(7), in.text, in.cursor, in.selection_anchor);
    apply(edit(7), in.text, in.cursor, in.selection_anchor);
    in.snap_cursor(4);
    EXPECT_EQ(in.selection_anchor, 3u);
    EXPECT_EQ(in.cursor, 17u);
    // Backwards, the cursor takes the span's start and the anchor stays at the far end.
    in.selection_anchor = 20;
    in.cursor = 10;
    in.widen_selection();
    EXPECT_EQ(in.selection_anchor, 20u);
    EXPECT_EQ(in.cursor, 4u);
}

}  // namespace
}  // namespace qarv::chat_input
