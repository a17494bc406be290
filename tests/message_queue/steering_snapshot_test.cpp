/*
 * Checks how a waiting prompt is steered into the running turn, and how the local queue is brought
 * in line with what the server reports. A steer sends one request and then stays in flight until
 * the history, an error or a session snapshot settles it; a reply alone need not do so. Prompts
 * carry two ids: the local one, shared by the queue item and its transcript entry, and the
 * server's queue item id. Most checks come down to matching the right one of the two. The
 * fixture's give, error and closed calls set up an outcome, and apply() has to follow before the
 * app acts on it.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "message_queue/snapshot.hpp"
#include "message_queue/steering.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue {
namespace {

using testing::Json;
using testing::Queue;

// A running turn and one sent head on the server as "q-1".
std::string one_waiting(Queue& f) {
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    // The local id, not "q-1": the transcript and the history entries know the prompt by this one.
    return f.item(0).id;
}

// A history notification for a steered prompt. The id inside must be the local one for the entry
// to count as the end of the steer.
Json steer_entry(const std::string& id) {
    return Json{{"entry", {{"type", "message"}, {"role", "user"}, {"source", "turn_steer"}, {"id", id}}}};
}

TEST(QueueSteer, RequestAndCompletionByHistory) {
    Queue f;
    const std::string group = one_waiting(f);
    EXPECT_TRUE(steering::steer_pending(f.app, *f.client));
    ASSERT_EQ(f.count("session/turn/queue/steer"), 1u);
    // Comparing the dumped string pins the key order as well as the values. The expected turn id
    // names the turn that was running when the steer was asked for.
    EXPECT_EQ(f.of("session/turn/queue/steer")[0].params.dump(),
              R"({"sessionId":"s-1","queueItemId":"q-1","expectedTurnId":"t-1"})");
    EXPECT_EQ(f.app.queue->steering, std::optional<std::string>("q-1"));
    EXPECT_FALSE(steering::steer_pending(f.app, *f.client)) << "one steer at a time";
    // The request named turn "t-1" and this reply names "t-2", so it must not complete the steer.
    f.give("session/turn/queue/steer", Json{{"queueItemId", "q-1"}, {"turnId", "t-2"}});
    f.apply();
    EXPECT_TRUE(f.app.queue->steering) << "a reply that does not match leaves it in flight";

    // An entry with a foreign id is not taken, and the steer stays open. The next one carries our
    // id, so the item leaves the queue and its transcript prompt stops being pending.
    EXPECT_FALSE(steering::history_added(f.app, *f.client, steer_entry("rs-other")));
    EXPECT_TRUE(steering::history_added(f.app, *f.client, steer_entry(group)));
    EXPECT_TRUE(f.app.queue->is_empty());
    EXPECT_FALSE(f.app.queue->steering);
    EXPECT_FALSE(f.app.view->transcript.is_pending(group));
}

TEST(QueueSteer, NotAttempted) {
    struct Case {
        const char* name;
        void (*set_up)(Queue&);
    };
    // Each row takes away one precondition of an otherwise steerable queue. The request count is
    // checked too, so that a false result cannot hide a request that went out anyway.
    const Case cases[] = {
        {"paused", [](Queue& f) { f.app.queue->paused = true; }},
        {"selection active", [](Queue& f) { f.app.queue->selected_id = f.app.queue->items[0].id; }},
        {"no turn", [](Queue& f) { f.app.set_status(app::Status::idle()); }},
        {"no turn id", [](Queue& f) { f.app.session.current_turn_id.reset(); }},
        {"no server id", [](Queue& f) { f.app.queue->items[0].queue_item_id.reset(); }},
    };
    for (const auto& c : cases) {
        Queue f;
        one_waiting(f);
        c.set_up(f);
        EXPECT_FALSE(steering::steer_pending(f.app, *f.client)) << c.name;
        EXPECT_EQ(f.count("session/turn/queue/steer"), 0u) << c.name;
    }
}

TEST(QueueSteer, WaitsForTheHeadGroupsReplacement) {
    Queue f;
    one_waiting(f);
    f.submit("second");  // joins: a replacement starts
    // True here means the steer was accepted, not sent: the head group is being rewritten on the
    // server, so the wish is kept in steer_after_replace.
    EXPECT_TRUE(steering::steer_pending(f.app, *f.client));
    EXPECT_TRUE(f.app.queue->steer_after_replace);
    f.prepared();
    f.prepared();
    EXPECT_EQ(f.count("session/turn/queue/steer"), 0u);
    // Preparing the replacement is not enough; its reply has to be applied first. Only then does
    // the one steer go out and the flag drop.
    f.give("session/turn/queue/replace", Json::object());
    f.apply();
    EXPECT_EQ(f.count("session/turn/queue/steer"), 1u) << "after the last replacement";
    EXPECT_FALSE(f.app.queue->steer_after_replace);
}

TEST(QueueSteer, AnUnsentLaterGroupDoesNotHoldTheSteer) {
    Queue f;
    one_waiting(f);
    // A local item without a server id, in a group of its own. Just the head group matters to the
    // steer, so this item neither delays it nor causes a replacement.
    QueueItem later;
    later.id = later.group = "rs-later";
    later.text = "later";
    f.app.queue->items.push_back(later);
    EXPECT_TRUE(steering::steer_pending(f.app, *f.client));
    EXPECT_EQ(f.count("session/turn/queue/steer"), 1u);
    EXPECT_EQ(f.count("session/turn/queue/replace"), 0u);
}

TEST(QueueSteer, DeferredPromptWaitsForTheEnd) {
    Queue f;
    one_waiting(f);
    steering::steer_pending(f.app, *f.client);
    EXPECT_TRUE(steering::mutation_in_flight(f.app));
    // There is room for one held prompt: the second is refused, and the caller learns it from the
    // false result.
    EXPECT_TRUE(steering::defer_prompt(f.app, "held"));
    EXPECT_FALSE(steering::defer_prompt(f.app, "refused"));
    // A failed steer also counts as its end. The head stays queued and the held prompt is added
    // behind it, which keeps the order in which they were written.
    f.error("session/turn/queue/steer", "conflict");
    f.apply();
    EXPECT_FALSE(f.app.queue->steering);
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"first", "held"}));
}

TEST(QueueSteer, AppServerClosedLeavesTheSteerUnconfirmed) {
    Queue f;
    one_waiting(f);
    steering::steer_pending(f.app, *f.client);
    // With the connection gone, nobody knows whether the server acted on the request. Clearing the
    // mark could lead to the prompt being sent twice, so it stays set; a snapshot can settle it,
    // as the tests below show.
    f.closed("session/turn/queue/steer");
    f.apply();
    EXPECT_EQ(f.app.queue->steering, std::optional<std::string>("q-1"));
}

// Builds a session state from plain arrays. A queue of nullopt means that the state says nothing
// about the queue, which is different from a queue with no items.
server::types::PublicSessionState state(Json history, Json turns, std::optional<Json> queue) {
    server::types::PublicSessionState s;
    s.history.emplace(history.begin(), history.end());
    s.turns = std::vector<Json>(turns.begin(), turns.end());
    s.turn_queue = std::move(queue);
    return s;
}

TEST(QueueSteer, SnapshotFacts) {
    {
        Queue f;  // still queued: the steer did not happen
        one_waiting(f);
        steering::steer_pending(f.app, *f.client);
        steering::reconcile_snapshot(f.app, *f.client,
                                     state(Json::array(), Json::array(), Json{{"items", {{{"id", "q-1"}}}}}));
        EXPECT_FALSE(f.app.queue->steering);
        EXPECT_EQ(f.app.queue->len(), 1u);
    }
    {
        Queue f;  // named by a turn: handled as its start
        const std::string id = one_waiting(f);
        steering::steer_pending(f.app, *f.client);
        // The extra braces are needed: Json::array takes a list of elements, and its single
        // element here is itself an object.
        steering::reconcile_snapshot(f.app, *f.client,
                                     state(Json::array(), Json::array({{{"queueItemId", "q-1"}}}), std::nullopt));
        EXPECT_TRUE(f.app.queue->is_empty());
        EXPECT_FALSE(f.app.view->transcript.is_pending(id));
    }
    {
        Queue f;  // in the history: finished
        const std::string id = one_waiting(f);
        steering::steer_pending(f.app, *f.client);
        steering::reconcile_snapshot(
            f.app, *f.client,
            state(Json::array({{{"id", id}, {"role", "user"}, {"source", "turn_steer"}}}), Json::array(), std::nullopt));
        EXPECT_TRUE(f.app.queue->is_empty());
        EXPECT_TRUE(f.app.view->transcript.contains(id));
    }
    {
        Queue f;  // no trace: the head group and its entries go
        const std::string id = one_waiting(f);
        steering::steer_pending(f.app, *f.client);
        // The queue is given and empty, and neither turns nor history name the prompt. Nothing is
        // left to wait for, so the transcript entry goes along with the item.
        steering::reconcile_snapshot(f.app, *f.client, state(Json::array(), Json::array(), Json{{"items", Json::array()}}));
        EXPECT_TRUE(f.app.queue->is_empty());
        EXPECT_FALSE(f.app.view->transcript.contains(id));
    }
}

Json server_item(const std::string& id, Json entries) { return Json{{"id", id}, {"entries", std::move(entries)}}; }
// The entryId is what links a server item to a local prompt; the id of the surrounding item
// becomes queue_item_id.
Json user(const std::string& entry_id, const std::string& text) {
    return Json{{"role", "user"}, {"entryId", entry_id}, {"content", {{{"type", "text"}, {"text", text}}}}};
}

TEST(QueueSnapshot, EdgeList) {
    {
        Queue f;
        f.app.queue->paused = true;
        snapshot::sync(f.app, Json::array());
        EXPECT_FALSE(f.app.queue->paused) << "not an object: only paused is cleared";
        snapshot::sync(f.app, Json{{"paused", true}, {"items", Json::array()}});
        EXPECT_TRUE(f.app.queue->paused);
        // A value that is not a boolean counts as not paused, even though the flag was true just
        // before.
        snapshot::sync(f.app, Json{{"paused", "yes"}});
        EXPECT_FALSE(f.app.queue->paused);
    }
    {
        Queue f;  // the last user entry counts, and it must have an entry id
        // The first entry has an id and the last has none. There is no falling back to the earlier
        // one, so "q-1" is skipped; of the four items just "q-2" is adopted.
        Json lacking = user("rs-a", "early");
        Json last = Json{{"role", "user"}, {"content", Json::array()}};
        snapshot::sync(f.app, Json{{"items", {server_item("q-1", {lacking, last}),
                                              server_item("q-2", {user("rs-b", "one"), user("rs-c", "two")}),
                                              Json{{"entries", Json::array()}}, Json(5)}}});
        ASSERT_EQ(f.app.queue->len(), 1u);
        EXPECT_EQ(f.item(0).id, "rs-c");
        EXPECT_EQ(f.item(0).text, "two");
        EXPECT_EQ(f.item(0).queue_item_id, std::optional<std::string>("q-2"));
        EXPECT_TRUE(f.item(0).sent);
        EXPECT_TRUE(f.app.view->transcript.is_pending("rs-c"));
    }
    {
        Queue f;  // started before it was known: not adopted
        // A snapshot can arrive later than the start of a turn. Remembering the started id keeps
        // such a stale item from coming back into the queue.
        f.app.queue->remember_started("q-1");
        snapshot::sync(f.app, Json{{"items", {server_item("q-1", {user("rs-a", "x")})}}});
        EXPECT_TRUE(f.app.queue->is_empty());
    }
    {
        Queue f;  // our own prompt, reply still out: linked, not duplicated; local items stay
        f.busy();
        f.submit("mine");
        // No enqueued() follows, so the item has no server id yet. The snapshot is matched by
        // entry id instead and supplies "q-9".
        f.prepared();
        const std::string id = f.item(0).id;
        QueueItem other;
        other.id = other.group = "rs-local";
        f.app.queue->items.push_back(other);
        snapshot::sync(f.app, Json{{"items", {server_item("q-9", {user(id, "mine")})}}});
        ASSERT_EQ(f.app.queue->len(), 2u);
        EXPECT_EQ(f.item(0).queue_item_id, std::optional<std::string>("q-9"));
        EXPECT_EQ(f.item(1).id, "rs-local");
    }
}

TEST(QueueSnapshot, EntryTextAndImages) {
    // The two texts are joined by a blank line; the image between them and the unknown type add
    // nothing to the text.
    Json entry = Json::parse(R"({"content":[{"type":"text","text":"a"},{"type":"image","uri":"file:///tmp/x.png","mediaType":"image/png","altText":"[Image #1]"},
        {"type":"text","text":"b"},{"type":"bogus"}]})");
    EXPECT_EQ(snapshot::entry_text(entry), "a\n\nb");
    ASSERT_EQ(snapshot::entry_images(entry).size(), 1u);
    EXPECT_EQ(snapshot::entry_text(Json{{"content", "nope"}}), "");
}

}  // namespace
}  // namespace qarv::message_queue
