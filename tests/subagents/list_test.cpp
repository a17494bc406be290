/*
 * Tests which children the panel lists, and how keys, the wheel and selection move its cursor,
 * scroll offset and focus. The first part feeds active_batch a series of child states, carrying
 * its two id sets from step to step. The second part seeds an application, drives it through the
 * list functions and reads back the list state and the viewed child. Focus lies either with the
 * panel or with the composer, so the hand-off tests look at both focused and app_focus.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/subagent_fixture.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"

namespace qarv::subagents {
namespace {

using test::child_record;
using test::row_ids;
using tui::KeyCode;
using tui::KeyEvent;
using S = SessionStatus;
using Ids = std::vector<std::string>;

// One update: the children as they stand, the viewed child if there is one, and the ids expected
// in the list, in order.
struct BatchStep {
    std::vector<std::pair<std::string, S>> children;
    std::optional<std::string> viewed;
    Ids listed;
};

struct BatchScenario {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores and
    // must be unique in the suite.
    const char* name;
    std::vector<BatchStep> steps;
};

class SubagentsBatchTest : public ::testing::TestWithParam<BatchScenario> {};

// Each step is one row update over the children as they are then.
TEST_P(SubagentsBatchTest, ListsTheBatchIdleAndViewedChildren) {
    // Declared outside the loop so that a step hands its known and batch ids to the next one; the
    // order of the steps is therefore part of a scenario.
    std::set<std::string> known, batch;
    int step = 0;
    for (const auto& s : GetParam().steps) {
        std::vector<PublicChildSession> children;
        for (const auto& [id, status] : s.children) children.push_back(child_record(id, status));
        EXPECT_EQ(row_ids(list::active_batch(known, batch, children, s.viewed)), s.listed) << "step " << step;
        ++step;
    }
}

// In three_end_one_viewed all children have ended, yet viewing b keeps the whole batch a, b, c
// listed; back on the main conversation only idle a remains. In added_while_none_runs no child
// runs at any step, so there is no batch to keep: viewing c adds c alone, and failed a stays out.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubagentsBatchTest,
    ::testing::Values(
        BatchScenario{"three_end_main_shown",
                      {{{{"a", S::running}, {"b", S::running}, {"c", S::running}}, std::nullopt, {"a", "b", "c"}},
                       {{{"a", S::idle}, {"b", S::failed}, {"c", S::failed}}, std::nullopt, {"a"}}}},
        BatchScenario{"three_end_one_viewed",
                      {{{{"a", S::running}, {"b", S::running}, {"c", S::running}}, std::nullopt, {"a", "b", "c"}},
                       {{{"a", S::idle}, {"b", S::failed}, {"c", S::failed}}, "b", {"a", "b", "c"}},
                       {{{"a", S::idle}, {"b", S::failed}, {"c", S::failed}}, std::nullopt, {"a"}}}},
        BatchScenario{"added_while_another_runs_joins_failed",
                      {{{{"a", S::running}}, std::nullopt, {"a"}},
                       {{{"a", S::running}, {"b", S::failed}}, std::nullopt, {"a", "b"}},
                       {{{"a", S::idle}, {"b", S::failed}}, std::nullopt, {"a"}}}},
        BatchScenario{"added_while_none_runs",
                      {{{{"a", S::failed}, {"b", S::idle}, {"c", S::archived}}, std::nullopt, {"b"}},
                       {{{"a", S::failed}, {"b", S::idle}, {"c", S::archived}}, "c", {"b", "c"}}}},
        BatchScenario{"hidden_list_forgets_the_batch",
                      {{{{"a", S::running}}, std::nullopt, {"a"}},
                       {{}, std::nullopt, {}},
                       {{{"a", S::failed}, {"b", S::running}}, std::nullopt, {"a", "b"}}}},
        BatchScenario{"vanished_ids_leave_the_batch",
                      {{{{"a", S::running}, {"b", S::failed}}, std::nullopt, {"a", "b"}},
                       {{{"a", S::running}}, std::nullopt, {"a"}},
                       {{{"a", S::running}, {"b", S::failed}}, std::nullopt, {"a", "b"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts with two children, which makes three cursor positions: 0 for the main row, 1 for "one"
// and 2 for "two". rows holds the children alone, so a cursor is one ahead of the index in rows.
class SubagentsPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.subagents->clock = [this] { return now; };
        test::seed(app, {child_record("one"), child_record("two")});
    }
    // The result tells whether the list used the key; an unused one is left for others to handle.
    bool key(KeyCode::Type type, std::uint8_t mods = tui::mods::kNone) {
        return list::handle_list_key(app, KeyEvent{KeyCode::of(type), mods});
    }
    bool letter(char32_t c, std::uint8_t mods = tui::mods::kNone) {
        return list::handle_list_key(app, KeyEvent{KeyCode::ch(c), mods});
    }
    list::ListState& l() { return app.subagents->list; }

    app::App app;
    Instant now{};
};

TEST_F(SubagentsPanelTest, NavigationKeys) {
    ASSERT_EQ(row_ids(l().rows), (Ids{"one", "two"}));
    ASSERT_TRUE(list::focus_first(app));
    EXPECT_FALSE(app.view->app_focus);

    // from and to are cursor positions, and letter counts only when type is Char.
    struct KeyRow {
        const char* name;
        std::size_t from;
        KeyCode::Type type;
        char32_t letter;
        std::uint8_t mods;
        bool used;
        std::size_t to;
    };
    using T = KeyCode::Type;
    const KeyRow rows[] = {
        {"PageDown stops at the last row", 0, T::PageDown, 0, 0, true, 2},
        {"PageUp stops at the main row", 2, T::PageUp, 0, 0, true, 0},
        {"Down stops at the last row", 2, T::Down, 0, 0, true, 2},
        {"Down with Ctrl", 0, T::Down, 0, tui::mods::kControl, true, 1},
        {"j", 0, T::Char, U'j', 0, true, 1},
        {"k", 2, T::Char, U'k', 0, true, 1},
        {"Alt+j is not a list key", 0, T::Char, U'j', tui::mods::kAlt, false, 0},
        {"x", 1, T::Char, U'x', 0, false, 1},
        {"End", 0, T::End, 0, 0, true, 2},
        {"Home", 2, T::Home, 0, 0, true, 0},
    };
    // Scroll and hover are set anew before each key, so a used key can be seen to clear them. Keys
    // that would leave the range stop at 0 or 2 and still count as used.
    for (const auto& r : rows) {
        l().cursor = r.from;
        l().scroll = 5;
        l().hover = list::RowKey::main();
        const bool used = r.type == T::Char ? letter(r.letter, r.mods) : key(r.type, r.mods);
        EXPECT_EQ(used, r.used) << r.name;
        EXPECT_EQ(l().cursor, r.to) << r.name;
        if (r.used) {
            // Checks that neither optional holds a value; a scroll of 0 would still count as set.
            EXPECT_FALSE(l().scroll || l().hover) << r.name;
        }
        EXPECT_TRUE(l().focused) << r.name;
    }
}

// The steps build on each other. Enter and Up on the main row act differently depending on whether
// a child is viewed, so the test goes through both situations in turn.
TEST_F(SubagentsPanelTest, UpOnTheMainRowAndEnter) {
    ASSERT_TRUE(list::focus_first(app));
    // Enter on the main row with the main conversation shown: nothing, focus kept.
    EXPECT_TRUE(key(KeyCode::Type::Enter));
    EXPECT_FALSE(app.subagents->viewed);
    EXPECT_TRUE(l().focused);
    // Up on the main row hands the focus to the composer.
    EXPECT_TRUE(key(KeyCode::Type::Up));
    EXPECT_FALSE(l().focused);
    EXPECT_TRUE(app.view->app_focus);

    // Shift+Enter on a child row opens it.
    ASSERT_TRUE(list::focus_first(app));
    key(KeyCode::Type::Down);
    EXPECT_TRUE(key(KeyCode::Type::Enter, tui::mods::kShift));
    EXPECT_EQ(app.subagents->viewed, "one");
    // Opening a child also schedules its first fetch, one delay after the fixture's clock, which
    // stands still here.
    EXPECT_EQ(app.subagents->refresh_deadline, now + view::kRefreshDelay);
    // While a child is viewed, Up on the main row keeps the panel's focus.
    key(KeyCode::Type::Home);
    EXPECT_TRUE(key(KeyCode::Type::Up));
    EXPECT_TRUE(l().focused);
    EXPECT_FALSE(app.view->app_focus);
    // Enter on the main row goes back, the composer focused.
    EXPECT_TRUE(key(KeyCode::Type::Enter));
    EXPECT_FALSE(app.subagents->viewed);
    EXPECT_FALSE(l().focused);
    EXPECT_TRUE(app.view->app_focus);
}

TEST_F(SubagentsPanelTest, WheelStepsTwoRowsWithinTheRows) {
    test::seed(app, {child_record("a"), child_record("b"), child_record("c")});
    // With no scroll set, the wheel starts from this offset: 1 + 2 gives 3. The next step down
    // would give 5 but is held at 3, and two steps up give 1 and then 0, not less.
    l().offset = 1;
    list::wheel(l(), false);
    EXPECT_EQ(l().scroll, 3u);
    list::wheel(l(), false);
    EXPECT_EQ(l().scroll, 3u);  // not above the number of rows
    list::wheel(l(), true);
    list::wheel(l(), true);
    EXPECT_EQ(l().scroll, 0u);
    // A navigation key gives the offset back to the cursor.
    list::focus_first(app);
    key(KeyCode::Type::Down);
    EXPECT_FALSE(l().scroll);
}

TEST_F(SubagentsPanelTest, FocusHandOffs) {
    // Without children there is no row to focus, so focus_first refuses and the composer keeps the
    // focus.
    app::App empty;
    EXPECT_FALSE(list::focus_first(empty));
    EXPECT_TRUE(empty.view->app_focus);

    // A row update that leaves no rows gives the composer the focus back.
    ASSERT_TRUE(list::focus_first(app));
    // The child still exists, but a failed one is not listed when nothing runs and it is not
    // viewed. The rows become empty, and a focused panel without rows could not be left by its
    // keys.
    test::seed(app, {child_record("one", S::failed)});
    EXPECT_TRUE(l().rows.empty());
    EXPECT_FALSE(l().focused);
    EXPECT_TRUE(app.view->app_focus);
}

TEST_F(SubagentsPanelTest, LeavingAChildThatIsGoneOrHidden) {
    list::select(app, std::string("two"));
    ASSERT_EQ(app.subagents->viewed, "two");
    EXPECT_TRUE(l().focused);
    EXPECT_EQ(l().cursor, 2u);  // the cursor follows the viewed child
    ASSERT_TRUE(view::is_viewing(app));

    // A seed without the viewed child goes back to the main conversation.
    test::seed(app, {child_record("one")});
    EXPECT_FALSE(app.subagents->viewed);
    EXPECT_FALSE(l().focused);
    EXPECT_TRUE(app.view->app_focus);

    // The list turned off while viewing: back to main, and an empty panel.
    list::select(app, std::string("one"));
    ASSERT_EQ(app.subagents->viewed, "one");
    app.subagents->show_list = false;
    list::refresh(app);
    EXPECT_FALSE(app.subagents->viewed);
    EXPECT_TRUE(l().rows.empty());
    // With the list turned off a child cannot be opened either: viewed stays empty although "one"
    // is still among the children.
    list::show_subagent_chat(app, "one");
    EXPECT_FALSE(app.subagents->viewed);
}

// End puts the cursor on "two" at position 2. With "zero" added in front, the same child is at 3,
// so the cursor follows the row's identity and not its number.
TEST_F(SubagentsPanelTest, CursorStaysOnItsRowWhileTheViewIsUnchanged) {
    list::focus_first(app);
    key(KeyCode::Type::End);
    test::seed(app, {child_record("zero"), child_record("one"), child_record("two")});
    EXPECT_EQ(l().cursor, 3u);  // still on "two"
    // A vanished cursor row moves the cursor to the main row.
    test::seed(app, {child_record("one")});
    // Position 3 no longer exists with a single child, and the cursor goes to the main row instead
    // of the nearest child.
    EXPECT_EQ(l().cursor, 0u);
}

}  // namespace
}  // namespace qarv::subagents
