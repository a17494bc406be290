/*
 * Checks the queue's own bookkeeping: the ring of remembered ids, revisions and replacement flags,
 * the selection after a removal, an early turn start, and the text offered for editing. Most tests
 * build their items directly with make(), which sends no request; only the early turn start goes
 * through the fixture's submit and replies.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "message_queue/selection.hpp"
#include "message_queue/events.hpp"

namespace qarv::message_queue {
namespace {

using testing::Queue;

// Passing the same id and group makes a head; a different group makes a member of that group.
QueueItem make(std::string id, std::string group, std::string text = "x") {
    QueueItem item;
    item.id = std::move(id);
    item.group = std::move(group);
    item.text = std::move(text);
    return item;
}

server::images::ImageAttachment file_image(std::string path, std::string alias) {
    return {{server::images::ImageSource::File{std::move(path)}}, std::move(alias), "image/png"};
}

TEST(QueueRing, KeepsEightDistinctIdsAndNeverMovesAKnownOne) {
    Ring ring;
    for (int i = 1; i <= 8; ++i) remember_id(ring, "id-" + std::to_string(i));
    // A known id is left where it is, so the order stays; id-9 then pushes out id-1, the oldest of
    // the eight.
    remember_id(ring, "id-3");
    EXPECT_EQ(ring, (Ring{"id-1", "id-2", "id-3", "id-4", "id-5", "id-6", "id-7", "id-8"}));
    remember_id(ring, "id-9");
    EXPECT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring.front(), "id-2");
    EXPECT_EQ(ring.back(), "id-9");
}

TEST(QueueModel, RevisionsAndReplaceFlags) {
    QueueController q;
    EXPECT_EQ(q.revise_group("nobody"), 1u) << "the counter advances without members";
    q.items = {make("a", "a"), make("b", "a"), make("c", "c")};
    EXPECT_EQ(q.revise_group("a"), 2u);
    EXPECT_EQ(q.items[1].revision, 2u);
    EXPECT_EQ(q.items[2].revision, 0u);
    // Returns the revision the replacement is based on, here the 2 set above, so that its reply
    // can be compared with a later one.
    EXPECT_EQ(q.begin_replace("a"), std::optional<std::uint64_t>(2));
    EXPECT_TRUE(q.items[0].replacing && q.items[1].replacing && !q.items[2].replacing);
    EXPECT_EQ(q.begin_replace("a"), std::nullopt) << "one replacement per group";
    EXPECT_EQ(q.begin_replace("gone"), std::nullopt);
    EXPECT_TRUE(q.replacement_in_flight("a"));
    EXPECT_FALSE(q.replacement_in_flight("c"));
    q.finish_replace("a");
    EXPECT_FALSE(q.any_replacement_in_flight());

    q.remember_started("s-1");
    EXPECT_TRUE(q.take_started("s-1"));
    EXPECT_FALSE(q.take_started("s-1"));

    q.clear();
    EXPECT_TRUE(q.is_empty());
    // The counter had reached 2 and goes on to 3, so a revision handed out before the clear is not
    // given out again.
    EXPECT_EQ(q.revise_group("a"), 3u) << "clear keeps the revision counter";
}

// Removing the selected item: what becomes of the selection.
TEST(QueueModel, DropItemKeepsTheSelectionValid) {
    struct Case {
        std::vector<std::string> ids;
        std::size_t removed;
        bool editing;
        std::optional<std::string> selected_after;
        std::optional<ConsumedEdit> consumed;
    };
    // Removing b at index 1 selects c, which moves into its place; removing the last of three
    // falls back to b. While editing, the selection keeps the removed id and consumed_edit records
    // the index, so the edit in progress does not pass to a neighbour.
    const Case cases[] = {
        {{"a"}, 0, false, std::nullopt, std::nullopt},
        {{"a", "b", "c"}, 1, false, "c", std::nullopt},
        {{"a", "b", "c"}, 2, false, "b", std::nullopt},
        {{"a", "b"}, 0, true, "a", ConsumedEdit{ConsumedEdit::Kind::Unconfirmed, 0}},
        {{"a", "b", "c"}, 2, true, "c", ConsumedEdit{ConsumedEdit::Kind::Unconfirmed, 2}},
    };
    for (const auto& c : cases) {
        Queue f;
        for (const auto& id : c.ids) f.app.queue->items.push_back(make(id, id));
        f.app.queue->selected_id = c.ids[c.removed];
        f.app.queue->editing = c.editing;
        QueueItem removed = drop_item(f.app, c.removed);
        EXPECT_EQ(removed.id, c.ids[c.removed]);
        EXPECT_EQ(f.app.queue->selected_id, c.selected_after) << c.removed;
        EXPECT_EQ(f.app.queue->consumed_edit, c.consumed) << c.removed;
        EXPECT_EQ(f.app.queue->editing, c.editing);
    }
}

TEST(QueueModel, TurnStartedForAnUnknownIdIsRememberedForTheReply) {
    Queue f;
    f.busy();
    f.submit("first");
    const std::string group = f.item(0).group;
    EXPECT_FALSE(turn_started(f.app, *f.client, "q-early"));
    EXPECT_EQ(f.app.queue->started_ids, Ring{"q-early"});
    // The enqueue is answered with the id whose start is already remembered, so the group is
    // consumed instead of waiting for a start that has already been reported.
    f.enqueued("q-early");
    EXPECT_TRUE(f.app.queue->is_empty()) << "the reply finds the start and consumes the group";
    EXPECT_TRUE(f.app.queue->started_ids.empty());
    EXPECT_TRUE(f.app.queue->is_consumed(group));
}

TEST(QueueModel, RawEditText) {
    QueueItem only_image = make("a", "a", "");
    only_image.images = {file_image("/tmp/shot.png", "[Image #1]")};
    EXPECT_EQ(only_image.raw_edit_text(), "@/tmp/shot.png");

    QueueItem labelled = make("b", "b", "[Image #1] what is this?");
    labelled.images = {file_image("/tmp/shot.png", "[Image #1]")};
    EXPECT_EQ(labelled.raw_edit_text(), "[Image #1] what is this?");

    // Images whose alias is missing from the text are put in front of it in order as @path, quoted
    // when the path holds a space.
    QueueItem spaced = make("c", "c", "compare");
    spaced.images = {file_image("/tmp/my shot.png", "[Image #2]"), file_image("/tmp/b.png", "[Image #3]")};
    EXPECT_EQ(spaced.raw_edit_text(), "@'/tmp/my shot.png' @/tmp/b.png compare");

    // An inline image has no path to write, so it leaves no trace in the edit text.
    QueueItem inline_only = make("d", "d", "look");
    inline_only.images = {{{server::images::ImageSource::Inline{"AAAA"}}, "", "image/png"}};
    EXPECT_EQ(inline_only.raw_edit_text(), "look");
}

}  // namespace
}  // namespace qarv::message_queue
