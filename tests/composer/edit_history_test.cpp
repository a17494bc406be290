/*
 * Drives undo and redo of a composer through before-and-after snapshots, with a clock that the
 * tests advance by hand. The fixture captures the state, applies one key to the text, cursor and
 * anchor, then records the change; that order matters, because recording compares the composer
 * with the earlier snapshot. Tests then count the undo batches and step with restore_edit, where
 * false undoes and true redoes.
 */
#include "composer/edit_history.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "composer/chat_input.hpp"
#include "utils/keymap.hpp"

namespace qarv::edit_history {
namespace {

using namespace std::chrono_literals;
using chat_input::ChatInput;

// A composer whose edits are recorded at the times the test gives.
class History : public ::testing::Test {
protected:
    // The gap comes before every character, the first included, so type("a", 3s) is one keystroke
    // after a three-second pause.
    void type(std::string_view text, std::chrono::milliseconds gap = 10ms) {
        for (char c : text) key(static_cast<unsigned char>(c), gap);
    }
    void key(std::uint32_t code, std::chrono::milliseconds gap = 10ms) {
        now += gap;
        auto before = Snapshot::capture(in);
        utils::text_edit::apply(code, in.text, in.cursor, in.selection_anchor);
        in.record_edit(before, false, now);
    }
    std::size_t steps() const { return in.history.undo_batches().size(); }
    // Undoes until restore_edit reports failure and counts the steps that worked, leaving the
    // composer at the oldest state still reachable.
    std::size_t undo_all() {
        std::size_t n = 0;
        while (in.restore_edit(false)) ++n;
        return n;
    }

    ChatInput in;
    Instant now{};
};

TEST_F(History, QuickTypingIsOneStep) {
    type("hello");
    EXPECT_EQ(steps(), 1u);
    EXPECT_TRUE(in.restore_edit(false));
    EXPECT_EQ(in.text, "");
    EXPECT_TRUE(in.restore_edit(true));
    EXPECT_EQ(in.text, "hello");
    EXPECT_EQ(in.cursor, 5u);
}

TEST_F(History, MergeWindowIsTwoSecondsInclusive) {
    type("a");
    key(U'b', 2000ms);
    EXPECT_EQ(steps(), 1u);
    key(U'c', 2001ms);
    EXPECT_EQ(steps(), 2u);
}

TEST_F(History, AStepHoldsAtMostAHundredCharacters) {
    type(std::string(100, 'x'));
    EXPECT_EQ(steps(), 1u);
    type("y");
    EXPECT_EQ(steps(), 2u);
    // These join the "y" in a step of 50, so one undo removes 50 characters and leaves the 100
    // x's.
    type(std::string(49, 'z'));
    EXPECT_EQ(steps(), 2u);
    EXPECT_TRUE(in.restore_edit(false));
    EXPECT_EQ(in.text, std::string(100, 'x'));
}

TEST_F(History, KindChangeLineBreakAndModeChangeStartSteps) {
    type("ab");
    key(utils::keymap::edit(14));  // a deletion after insertions
    EXPECT_EQ(steps(), 2u);
    key(utils::keymap::edit(14));
    EXPECT_EQ(steps(), 2u);
    key(U'\n');
    EXPECT_EQ(steps(), 3u);
    type("c");
    EXPECT_EQ(steps(), 4u);  // never joins a line break

    ChatInput fresh;
    in = std::move(fresh);
    auto before = Snapshot::capture(in);
    in.mode = input_modes::InputMode::Command;
    in.record_edit(before, false, now);
    EXPECT_EQ(steps(), 1u);  // only the mode changed: still a change
    type("h");
    EXPECT_EQ(steps(), 2u);
    EXPECT_TRUE(in.restore_edit(false));
    EXPECT_TRUE(in.restore_edit(false));
    EXPECT_EQ(in.mode, input_modes::InputMode::Prompt);
}

TEST_F(History, StructuralChangesNeverMerge) {
    type("a");
    // Only 10 ms separate the edits, so the time window is not what keeps them apart; the true
    // flag on the middle one does, on both sides.
    now += 10ms;
    auto before = Snapshot::capture(in);
    in.text += "b";
    in.cursor = 2;
    in.record_edit(before, true, now);
    type("c");
    EXPECT_EQ(steps(), 3u);
}

TEST_F(History, ClearingBetweenCaptureAndRecordRecordsNothing) {
    type("a");
    auto before = Snapshot::capture(in);
    // The snapshot predates the clear, so a step built from it would bring cleared text back. The
    // count of zero also shows that clear() dropped the step for "a".
    in.clear();
    in.text = "zz";
    in.record_edit(before, false, now);
    EXPECT_EQ(steps(), 0u);
}

TEST_F(History, FiftyStepsAreKept) {
    for (int i = 0; i < 51; ++i) type("a", 3s);  // each after a pause: a step of its own
    EXPECT_EQ(steps(), 50u);
    EXPECT_EQ(undo_all(), 50u);
    // The oldest step (typing the first "a") was dropped.
    EXPECT_EQ(in.text, "a");
}

TEST_F(History, SnapshotTextOverFourMebibytesIsTrimmed) {
    const std::string mib(1024 * 1024, 'x');
    for (int i = 0; i < 3; ++i) {
        auto before = Snapshot::capture(in);
        in.text += mib;
        in.record_edit(before, true, now);
    }
    // Steps hold 0+1, 1+2, 2+3 MiB: the newest alone is 5 MiB and goes too.
    EXPECT_EQ(steps(), 0u);

    ChatInput small;
    in = std::move(small);
    const std::string half(512 * 1024, 'y');
    for (int i = 0; i < 4; ++i) {
        auto before = Snapshot::capture(in);
        in.text += half;
        in.record_edit(before, true, now);
    }
    // Steps hold 0.5, 1.5, 2.5 and 3.5 MiB: only the newest fits.
    EXPECT_EQ(steps(), 1u);

    // A payload shared by many snapshots counts once.
    ChatInput pasted;
    in = std::move(pasted);
    auto big = std::make_shared<const std::string>(std::string(3 * 1024 * 1024, 'p'));
    in.text = "[P]";
    ASSERT_TRUE(in.add_mention(0, 3, big));
    // " abc", "\n", "d", "\n" and "e" make five steps. Counting the 3 MiB payload once per
    // snapshot would put 6 MiB in each step and leave none of them.
    type(" abc\nd\ne");
    EXPECT_EQ(steps(), 5u);
}

TEST_F(History, UndoAfterAnUnrecordedChangeClearsEverything) {
    type("abc");
    in.text = "abcX";
    // The text no longer matches what the last step left, so undoing would lose the "X"; the
    // history is dropped instead.
    EXPECT_FALSE(in.restore_edit(false));
    EXPECT_EQ(in.text, "abcX");
    EXPECT_EQ(steps(), 0u);
    EXPECT_TRUE(in.history.redo_batches().empty());
}

TEST_F(History, ANewEditEmptiesRedo) {
    type("ab");
    ASSERT_TRUE(in.restore_edit(false));
    EXPECT_EQ(in.history.redo_batches().size(), 1u);
    type("x", 3s);
    EXPECT_TRUE(in.history.redo_batches().empty());
    EXPECT_FALSE(in.restore_edit(true));
}

TEST_F(History, RestoreBringsBackMentionsAndModeAndClampsPositions) {
    in.text = "see @a.txt";
    ASSERT_TRUE(in.add_mention(4, 10));
    in.mode = input_modes::InputMode::Shell;
    in.cursor = 10;
    in.scroll = 4;
    auto snap = Snapshot::capture(in);
    // Both positions lie past the ten bytes of text, so restoring has to pull them back to 10. The
    // captured scroll of 4 is not carried over.
    snap.cursor = 99;
    snap.anchor = 98;
    ChatInput other;
    snap.restore(other);
    EXPECT_EQ(other.text, "see @a.txt");
    EXPECT_EQ(other.mode, input_modes::InputMode::Shell);
    EXPECT_EQ(other.mentions.spans_for(other.text).size(), 1u);
    EXPECT_EQ(other.cursor, 10u);
    EXPECT_EQ(other.selection_anchor, 10u);
    EXPECT_FALSE(other.scroll);
}

TEST_F(History, CaptureSynchronisesStaleMentions) {
    in.text = "[P] x";
    ASSERT_TRUE(in.add_mention(0, 3));
    in.text = "y[P] x";  // changed without synchronising
    // One byte was put in front, so the span marked at 0 has to move to 1 before it is copied into
    // the snapshot.
    auto snap = Snapshot::capture(in);
    ASSERT_EQ(snap.mentions.size(), 1u);
    EXPECT_EQ(snap.mentions[0].start, 1u);
}

}  // namespace
}  // namespace qarv::edit_history
