/*
 * Walks the prompt history with up and down while the user's draft is set aside. Entering the
 * history stashes the draft's text, mentions and mode; going down past the newest entry puts them
 * back and ends browsing. The handlers return whether they used the key, and the caller tells them
 * whether the cursor is on the edge row, which matters until an entry has been recalled.
 */
#include "composer/input.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "utils/keymap.hpp"
#include "composer/completion_manager.hpp"
#include "composer/chat_input.hpp"

namespace qarv::input {
namespace {

using chat_input::InputMode;
using utils::history_manager::HistoryManager;

// A composer with the prompts "first", "second\nline two" and "third" in its history.
class Browsing : public ::testing::Test {
protected:
    void SetUp() override {
        input.prompt_history.emplace(std::make_shared<utils::history_persist::Persister>(std::nullopt),
                                     std::vector<std::string>{"first", "second\nline two", "third"});
    }
    chat_input::ChatInput& c() { return input; }
    bool up(bool at_edge) { return handle_history_up(input, completion, at_edge); }
    bool down(bool at_edge) { return handle_history_down(input, completion, at_edge); }
    chat_input::ChatInput input;
    completion_manager::Completion completion;
};

TEST_F(Browsing, UpFirstGoesToTheStartThenRecallsNewestToOldest) {
    c().text = "draft";
    c().cursor = 3;
    c().selection_anchor = 1;
    EXPECT_FALSE(up(false));  // not on the top row, nothing recalled
    // The cursor is at 3, so this press only moves it to 0 and drops the selection; the next one
    // replaces the draft.
    EXPECT_TRUE(up(true));
    EXPECT_EQ(c().cursor, 0u);
    EXPECT_FALSE(c().selection_anchor);
    EXPECT_EQ(c().text, "draft");
    EXPECT_TRUE(up(true));
    EXPECT_EQ(c().text, "third");
    EXPECT_EQ(c().cursor, 5u);
    // A recalled entry keeps browsing from any row until the cursor moves.
    EXPECT_TRUE(up(false));
    EXPECT_EQ(c().text, "second\nline two");
    EXPECT_EQ(c().cursor, 6u);  // the end of the first line
    EXPECT_TRUE(up(false));
    EXPECT_EQ(c().text, "first");
    EXPECT_TRUE(up(false));  // the oldest: consumed, nothing changes
    EXPECT_EQ(c().text, "first");
}

TEST_F(Browsing, MovingTheCursorEndsRecallForOtherRows) {
    // The composer is empty with its cursor at the start, so the first press recalls "third" at
    // once.
    ASSERT_TRUE(up(true));
    ASSERT_TRUE(up(true));
    ASSERT_EQ(c().text, "second\nline two");
    c().cursor = 2;
    mark_cursor_moved(input);
    EXPECT_FALSE(up(false));
    EXPECT_FALSE(down(false));
    EXPECT_TRUE(down(true));  // from the bottom row it still browses
    EXPECT_EQ(c().text, "third");
}

TEST_F(Browsing, DownPastTheNewestRestoresTheStash) {
    c().text = "see @a.txt now";
    ASSERT_TRUE(c().add_mention(4, 10));
    c().mode = InputMode::Shell;
    c().cursor = 0;
    ASSERT_TRUE(up(true));
    ASSERT_EQ(c().text, "third");
    EXPECT_EQ(c().mode, InputMode::Prompt);
    ASSERT_TRUE(up(true));
    EXPECT_TRUE(down(true));
    EXPECT_EQ(c().text, "third");
    // "third" is the newest entry, so this press leaves the history. Recall had switched the mode
    // to Prompt, and the mention's offsets fit only the draft, so both have to return with the
    // text.
    EXPECT_TRUE(down(true));
    EXPECT_EQ(c().text, "see @a.txt now");
    EXPECT_EQ(c().mode, InputMode::Shell);
    ASSERT_EQ(c().mentions.spans_for(c().text).size(), 1u);
    EXPECT_EQ(c().cursor, c().text.size());  // the end of its first line
    EXPECT_FALSE(c().parked_offset);
    EXPECT_FALSE(c().prompt_history->is_navigating());
    EXPECT_FALSE(down(true));  // browsing is over
}

TEST_F(Browsing, RecalledEntriesComeBackWithTheirMode) {
    input.prompt_history.emplace(std::make_shared<utils::history_persist::Persister>(std::nullopt),
                                        std::vector<std::string>{"!ls -l"});
    // The stored "!" stands for the mode: recall switches to Shell and takes the character off the
    // text.
    ASSERT_TRUE(up(true));
    EXPECT_EQ(c().mode, InputMode::Shell);
    EXPECT_EQ(c().text, "ls -l");
    EXPECT_TRUE(completion.suppressed);
}

TEST_F(Browsing, EmptyHistoryConsumesUpAndChangesNothing) {
    input.prompt_history.emplace(std::make_shared<utils::history_persist::Persister>(std::nullopt));
    // The key counts as used although there is nothing to recall. No stash is taken, so no later
    // press can restore one.
    EXPECT_TRUE(up(true));
    EXPECT_EQ(c().text, "");
    EXPECT_FALSE(c().stash);
}

TEST_F(Browsing, ResetEndsBrowsing) {
    ASSERT_TRUE(up(true));
    // The stash, the parked offset and the history position have to go together; a stash left
    // behind could bring an old draft back.
    reset_history_state(input);
    EXPECT_FALSE(c().stash);
    EXPECT_FALSE(c().parked_offset);
    EXPECT_FALSE(c().prompt_history->is_navigating());
}

}  // namespace
}  // namespace qarv::input
