/*
 * Table-driven checks of the text-editing helpers for an input field, which work on UTF-8 text and
 * a byte offset. Some helpers return bounds, lengths or target offsets, others move a cursor or
 * shorten the text in place, and for those the tests pass in copies. The cases gather around line
 * ends, empty text, runs of spaces and characters of several bytes. A failing case prints its text
 * and offset.
 */
#include "utils/input_edit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::utils::input_edit {
namespace {

// The offset counts bytes, except in CharIndexToByteOffset, where it is a character index.
struct At {
    std::string text;
    std::size_t offset;
};

std::ostream& operator<<(std::ostream& os, const At& a) { return os << '"' << a.text << "\" @" << a.offset; }

TEST(InputEdit, LineBounds) {
    // Bounds are start and end offsets with the newline left out. After the final newline of
    // "ab\n" there is one more, empty line, hence {3, 3}.
    const std::pair<At, Bounds> cases[] = {
        {{"", 0}, {0, 0}},
        {{"ab\n", 3}, {3, 3}},
        {{"ab\ncd", 1}, {0, 2}},
        // On a "\n": the line it ends.
        {{"ab\ncd", 2}, {0, 2}},
        {{"ab\ncd", 3}, {3, 5}},
        {{"ab\n\ncd", 3}, {3, 3}},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(line_bounds(at.text, at.offset), expected) << at;
}

TEST(InputEdit, WordBounds) {
    // Digits and underscores belong to words, so "foo_1bar" spans 4 to 12. A cursor right behind a
    // word still finds it, as at 3 in "foo bar", but between a space and a dot there is no word.
    // "é" takes two bytes, which puts the end of "héllo" at 6.
    const std::pair<At, std::optional<Bounds>> cases[] = {
        {{"let foo_1bar = 2", 6}, Bounds{4, 12}},
        {{"a .b", 2}, std::nullopt},
        {{"foo bar", 3}, Bounds{0, 3}},
        {{"foo bar", 4}, Bounds{4, 7}},
        {{"ab\ncd", 2}, Bounds{0, 2}},
        {{"ab\ncd", 3}, Bounds{3, 5}},
        {{"héllo wörld", 3}, Bounds{0, 6}},
        {{"", 0}, std::nullopt},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(word_bounds(at.text, at.offset), expected) << at;
}

TEST(InputEdit, GraphemeLenAt) {
    // Lengths are in bytes. "e" with two combining marks is 1 + 2 + 2 = 5, and three emoji of 4
    // bytes with two joiners of 3 bytes make 18. At the end of the text the length is 0.
    const std::pair<At, std::size_t> cases[] = {
        {{"e\u0301\u0302x", 0}, 5},
        {{"\U0001F468\u200D\U0001F469\u200D\U0001F467!", 0}, 18},
        // From inside a unit: the rest of it.
        {{"e\u0301x", 1}, 2},
        {{"ab\ncd", 2}, 1},
        {{"ab", 2}, 0},
        {{"a\tb", 1}, 1},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(grapheme_len_at(at.text, at.offset), expected) << at;
}

TEST(InputEdit, GraphemeLenBefore) {
    // "\r\n" counts as one unit of two bytes, so stepping back from behind it cannot stop between
    // the two characters.
    const std::pair<At, std::size_t> cases[] = {
        {{"a\r\nb", 3}, 2},
        {{"a\nb", 2}, 1},
        {{"", 0}, 0},
        {{"xe\u0301", 4}, 3},
        {{"中", 3}, 3},
        {{"ab\n", 3}, 1},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(grapheme_len_before(at.text, at.offset), expected) << at;
}

TEST(InputEdit, WordLeftTarget) {
    // Spaces directly before the cursor are skipped first, then one run of word or non-word
    // characters. From 6 in "foo   " that leads to 0, while from 7 in "foo.bar" it stops at 4,
    // behind the dot.
    const std::pair<At, std::size_t> cases[] = {
        // The space and the comma form one non-word run.
        {{"foo ,", 5}, 3},
        {{"x foo ,", 7}, 5},
        {{"foo   ", 6}, 0},
        {{"foo.bar", 7}, 4},
        {{"a", 1}, 0},
        {{"ab\n  foo", 8}, 5},
        // From a line's start to the end of the previous line.
        {{"ab\ncd", 3}, 2},
        {{"", 0}, 0},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(word_left_target(at.text, at.offset), expected) << at;
}

TEST(InputEdit, CursorLineStart) {
    // Behind the indentation the cursor goes to the first non-blank character. From there, or from
    // inside the indentation, it goes to the line's start, and from the line's start back to the
    // first non-blank. With four spaces that is 6 to 4, 4 to 0 and 0 to 4.
    const std::pair<At, std::size_t> cases[] = {
        {{"    abc", 6}, 4}, {{"    abc", 4}, 0}, {{"    abc", 0}, 4}, {{"    abc", 2}, 0},
        {{"abc", 2}, 0},     {{"abc", 0}, 0},     {{"x\n  y", 5}, 4},
    };
    for (const auto& [at, expected] : cases) {
        std::size_t cursor = at.offset;
        cursor_line_start(at.text, cursor);
        EXPECT_EQ(cursor, expected) << at;
    }
}

TEST(InputEdit, CursorWordRight) {
    // Spaces are skipped before one run, so 3 in "foo   bar" goes to 9. The skip stops at a
    // newline, as in "a  \nb", and a cursor already on the newline steps over it.
    const std::pair<At, std::size_t> cases[] = {
        {{"foo.bar", 0}, 3}, {{"ab c", 3}, 4}, {{"ab\ncd", 2}, 3},  {{"ab", 2}, 2},
        {{"foo   bar", 3}, 9}, {{"  foo bar", 0}, 5}, {{"a  \nb", 1}, 3},
    };
    for (const auto& [at, expected] : cases) {
        std::size_t cursor = at.offset;
        cursor_word_right(at.text, cursor);
        EXPECT_EQ(cursor, expected) << at;
    }
}

TEST(InputEdit, DeleteWordRight) {
    // Spaces and the word after them go together. On a newline only that newline is removed, which
    // joins the lines; elsewhere the deletion stops before it.
    const std::pair<At, std::string> cases[] = {
        {{"a  word rest", 1}, "a rest"},
        {{"ab\ncd", 2}, "abcd"},
        {{"ab..\ncd", 2}, "ab\ncd"},
        {{"ab", 2}, "ab"},
        {{"x.y", 0}, ".y"},
    };
    for (const auto& [at, expected] : cases) {
        std::string text = at.text;
        delete_word_right(text, at.offset);
        EXPECT_EQ(text, expected) << at;
    }
}

TEST(InputEdit, DeleteToEndOfLineOrDeleteLine) {
    // The first press cuts the text up to the newline, and at the line's end the newline itself
    // goes. Text is taken from the cursor onward, so the cursor keeps its offset in every case.
    const std::pair<At, At> cases[] = {
        // An empty line between two lines goes; the cursor is at the next line's start.
        {{"a\n\nb", 2}, {"a\nb", 2}},
        // The last, empty line: nothing changes.
        {{"a\n", 2}, {"a\n", 2}},
        {{"a\n\n", 2}, {"a\n", 2}},
        {{"abc\ndef", 1}, {"a\ndef", 1}},
        {{"abc\ndef", 3}, {"abcdef", 3}},
        {{"abc", 3}, {"abc", 3}},
        {{"", 0}, {"", 0}},
    };
    for (const auto& [at, expected] : cases) {
        std::string text = at.text;
        std::size_t cursor = at.offset;
        delete_to_end_of_line_or_delete_line(text, cursor);
        EXPECT_EQ(text, expected.text) << at;
        EXPECT_EQ(cursor, expected.offset) << at;
    }
}

TEST(InputEdit, CharIndexToByteOffset) {
    // "é" takes two bytes, so character 2 of "aéb" starts at byte 3. An index past the end is held
    // to the byte length, 4.
    const std::pair<At, std::size_t> cases[] = {
        {{"aéb", 2}, 3}, {{"aéb", 3}, 4}, {{"aéb", 9}, 4}, {{"", 0}, 0}, {{"abc", 0}, 0},
    };
    for (const auto& [at, expected] : cases) EXPECT_EQ(char_index_to_byte_offset(at.text, at.offset), expected) << at;
}

}  // namespace
}  // namespace qarv::utils::input_edit
