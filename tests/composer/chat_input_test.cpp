/*
 * Tests the composer's state: the mode taken from the first character, the spans laid over the
 * text, and edits that treat a span as one unit. Cursor, selection anchor and spans are offsets
 * into the same text, so an edit goes through edit_atomically, which widens it over the spans it
 * touches, shifts those behind it and reports what was removed. A plain cursor move is applied
 * first and then passed to snap_cursor with the position it started from.
 */
#include "composer/chat_input.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "utils/keymap.hpp"

namespace qarv::chat_input {
namespace {

using utils::keymap::edit;
using utils::text_edit::apply;
using utils::text_edit::cut;

TEST(ChatInputText, FullSubmittedLoadAndClear) {
    ChatInput in;
    // Only the first character chooses the mode. `&` is taken out of `text` and put back by
    // full_text, while the `!` inside `plain ! text` stays ordinary.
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
    // Offsets count in `text`, without the leading `!`: `see ` is 4 characters and the
    // placeholder's 21 end at 25. The payload replaces the placeholder in submitted_text, but not
    // in full_text.
    ASSERT_TRUE(in.add_mention(4, 25, std::make_shared<const std::string>("a\nb\nc")));
    in.selection_anchor = 0;
    in.scroll = 3;
    EXPECT_EQ(in.full_text(), "!see [Pasted 5 characters] ok");
    EXPECT_EQ(in.submitted_text(), "!see a\nb\nc ok");
    // Read before the clear, because clear itself must raise it.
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
    // The newline is at 2, so the cursor's line starts at 3.
    EXPECT_EQ(in.line_cut_start(), 3u);
    in.selection_anchor = 4;  // empty selection
    EXPECT_EQ(in.line_cut_start(), 3u);
    // Anchor 1 and cursor 4 now select text, so there is no line start to give.
    in.selection_anchor = 1;
    EXPECT_EQ(in.line_cut_start(), std::nullopt);
}

// A composer holding "see @src/main.cpp now" with the mention registered, and a
// collapsed paste "[Pasted 11 characters]" standing for "hello\nworld".
class AtomicEdit : public ::testing::Test {
protected:
    void SetUp() override {
        // The mention's 13 characters run from 4 to 17, ` now ` to 22, and the placeholder's 22 to
        // 44, the end of the text. End offsets are exclusive.
        in.text = "see @src/main.cpp now [Pasted 11 characters]";
        ASSERT_TRUE(in.add_mention(4, 17));
        ASSERT_TRUE(in.add_mention(22, 44, paste));
    }
    // Runs one key code as an atomic edit and returns the first half of the result: the removed
    // text, with a payload in place of its placeholder.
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
    // Thirteen characters went ahead of the placeholder, so its start moves from 22 to 9.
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
    // cut returns just the 8 characters selected, while `removed` runs on to the mention's end at
    // 17, which is what left the text.
    EXPECT_EQ(cut_text, "see @src");
    EXPECT_EQ(removed, "see @src/main.cpp");
    EXPECT_EQ(in.text, " now [Pasted 11 characters]");
    EXPECT_EQ(in.cursor, 0u);
    EXPECT_FALSE(in.selection_anchor);
}

TEST_F(AtomicEdit, TypingOverASelectionInsideAPlaceholderReplacesItWhole) {
    // 25 to 30 lies inside the placeholder, so the whole span from 22 to 44 goes and `x` takes its
    // place at 22.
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
    // One character went ahead of the mention, so it starts at 3 instead of 4.
    EXPECT_EQ(in.mentions.spans()[0].start, 3u);
}

TEST_F(AtomicEdit, CursorSnapsOutOfSpansAndSelectionsCoverThem) {
    // Right from just before the mention onto its first character.
    in.cursor = 4;
    apply(edit(1), in.text, in.cursor, in.selection_anchor);
    // The move left the cursor at 5, inside the mention. Coming from 4 it goes on to the far end,
    // 17, instead of falling back to where it began.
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
    // Two steps from 3 reach 5, inside the mention. The cursor is carried to 17 and the anchor
    // stays at 3, outside the span.
    in.snap_cursor(4);
    EXPECT_EQ(in.selection_anchor, 3u);
    EXPECT_EQ(in.cursor, 17u);
    // Backwards, the cursor takes the span's start and the anchor stays at the far end.
    in.selection_anchor = 20;
    in.cursor = 10;
    // 20 lies between the two spans, so the anchor has no reason to move; only the cursor at 10 is
    // inside one.
    in.widen_selection();
    EXPECT_EQ(in.selection_anchor, 20u);
    EXPECT_EQ(in.cursor, 4u);
}

}  // namespace
}  // namespace qarv::chat_input
