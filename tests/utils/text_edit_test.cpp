#include "utils/text_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/keymap.hpp"
#include "utils/marked.hpp"

namespace qarv::utils::text_edit {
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

TEST(TextEditApply, EveryCodeOverMixedClusters) {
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

TEST(TextEditApply, PositionsAreNormalisedFirst) {
    std::string text = "a\xC3\xA9";  // "aé"
    std::size_t cursor = 2;          // inside "é"
    std::optional<std::size_t> anchor = 99;
    apply(edit(14), text, cursor, anchor);  // deletes the selection [1, 3)
    EXPECT_EQ(text, "a");
    EXPECT_EQ(cursor, 1u);
    EXPECT_FALSE(anchor);
}

TEST(TextEditApply, IsEditSeparatesChangesFromMoves) {
    for (std::uint32_t n = 0; n <= 13; ++n) EXPECT_FALSE(is_edit(edit(n))) << n;
    for (std::uint32_t n = 14; n <= 21; ++n) EXPECT_TRUE(is_edit(edit(n))) << n;
    EXPECT_FALSE(is_edit(edit(22)));
    EXPECT_TRUE(is_edit(U'a'));
}

TEST(TextEditDeleteLines, LineStartsEndsAndSelections) {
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

TEST(TextEditCut, SelectionElseWholeLines) {
    auto m = parse_marked("a^bc|d\ne");
    EXPECT_EQ(cut(m.text, m.cursor, m.anchor), "bc");
    EXPECT_EQ(show_marked(m), "a|d\ne");
    EXPECT_EQ(cut(m.text, m.cursor, m.anchor), "ad\n");
    EXPECT_EQ(show_marked(m), "e|");
}

TEST(TextEditSelection, TextAndRange) {
    EXPECT_EQ(selected_text("hello", 4, 1), "ell");
    EXPECT_EQ(selected_text("hello", 2, 2), std::nullopt);
    EXPECT_EQ(selected_text("hello", std::nullopt, 2), std::nullopt);
    EXPECT_EQ(selected_text("a\xC3\xA9", 9, 2), "\xC3\xA9");  // clamped onto boundaries first
    EXPECT_EQ(selection_range(5, 1, "hello"), (std::pair<std::size_t, std::size_t>{1, 5}));
    EXPECT_EQ(selection_range(1, 1, "hello"), std::nullopt);
}

}  // namespace
}  // namespace qarv::utils::text_edit
