/*
 * Exercises how result events change the queue, the transcript and the session status. Events
 * reach events::apply_event by two paths: apply(f, value) wraps a hand-built value, while
 * f.apply() drains the channel after a held request was given a reply or an error. A request has
 * to be waiting before it can be answered, so the setups submit first and then answer the
 * preparations. Each scenario builds its own Queue, so no state carries over.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "message_queue/steering.hpp"
#include "event_loop/overlays.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue {
namespace {

using testing::Json;
using testing::Queue;
using events::QueueEvent;

// Applies one hand-made event as the loop does.
std::optional<std::string> apply(Queue& f, decltype(QueueEvent{}.value) value) {
    QueueEvent ev{f.app.in_flight.enter(), std::move(value)};
    return events::apply_event(f.app, *f.client, std::move(ev));
}

// A running turn and one sent head "first" whose enqueue is still under way.
void head_in_flight(Queue& f) {
    // The turn has to be running before the submit: a prompt submitted while idle is entered as a
    // completed message, and the later is_pending checks would then prove nothing.
    f.busy();
    f.submit("first");
    // Answering the preparation is what sends the enqueue. Its own reply is held back, so the item
    // has no queue_item_id yet.
    f.prepared();
}

TEST(QueueEventEnqueued, Lifecycle) {
    {
        Queue f;  // the prompt was removed meanwhile
        head_in_flight(f);
        // A copy, because item(0) refers into the vector that the next line clears.
        const std::string id = f.item(0).id;
        f.app.queue->items.clear();
        const auto before = f.app.view->transcript.revision();
        EXPECT_EQ(apply(f, events::Enqueued{id, "q-1", "s-1", {}, std::nullopt}), std::nullopt);
        EXPECT_EQ(f.app.view->transcript.revision(), before);
    }
    {
        Queue f;  // the turn had already started
        head_in_flight(f);
        const std::string id = f.item(0).id;
        // Stands for a turn start that overtook the enqueue's reply. The reply finds q-1 in
        // started_ids, takes it out and consumes the group at once; the returned s-1 is the
        // event's session id, where the removed prompt above gave nothing.
        f.app.queue->remember_started("q-1");
        EXPECT_EQ(apply(f, events::Enqueued{id, "q-1", "s-1", {}, std::nullopt}), std::optional<std::string>("s-1"));
        EXPECT_TRUE(f.app.queue->is_empty());
        EXPECT_TRUE(f.app.queue->started_ids.empty());
        EXPECT_FALSE(f.app.view->transcript.is_pending(id)) << "promoted";
    }
    {
        Queue f;  // the head was edited while its request was out
        head_in_flight(f);
        const std::string id = f.item(0).id;
        f.app.queue->items[0].text = "edited";
        // Clearing sent marks the text as differing from what the server was given. The reply
        // still records q-1, then finds the unsent member and starts a replacement; only the item
        // was altered, so the transcript keeps "first".
        f.app.queue->items[0].sent = false;
        apply(f, events::Enqueued{id, "q-1", "s-1", {}, std::nullopt});
        EXPECT_EQ(f.item(0).queue_item_id, std::optional<std::string>("q-1"));
        EXPECT_EQ(f.text_at(0), "first") << "transcript not rewritten";
        EXPECT_TRUE(f.item(0).replacing) << "a replacement started";
    }
}

TEST(QueueEventEnqueueFailed, Lifecycle) {
    {
        Queue f;  // no error text: the group and its entries disappear silently
        head_in_flight(f);
        apply(f, events::EnqueueFailed{f.item(0).id, std::nullopt});
        EXPECT_TRUE(f.app.queue->is_empty());
        EXPECT_TRUE(f.roles().empty());
        EXPECT_TRUE(f.app.session.status.is_busy()) << "a running turn keeps its status";
    }
    {
        Queue f;  // head group, no turn, queue empties: idle, interrupt dropped
        f.submit("first");
        // No busy() here: the submit itself made the session busy, so when its only prompt fails
        // the status has to return to idle, and an interrupt meant for its start has nothing left
        // to stop.
        f.app.queue->interrupt_on_start = std::chrono::steady_clock::now();
        const std::string id = f.item(0).id;
        apply(f, events::EnqueueFailed{id, "boom"});
        EXPECT_EQ(f.app.session.status.kind(), app::Status::Kind::Idle);
        EXPECT_FALSE(f.app.queue->interrupt_on_start);
        ASSERT_EQ(f.roles(), std::vector<std::string>{"command_error"});
        EXPECT_EQ(f.app.view->transcript.entries()[0].raw()["id"], id) << "the error takes the prompt's place";
    }
    {
        Queue f;  // follow-ups that joined meanwhile are queued again
        head_in_flight(f);
        // Both later prompts join the head's group and wait for its reply. When the head fails
        // they are submitted afresh: "second" opens a new group and "third" joins it.
        f.submit("second");
        f.submit("third");
        apply(f, events::EnqueueFailed{f.item(0).id, "boom"});
        ASSERT_EQ(f.texts(), (std::vector<std::string>{"second", "third"}));
        EXPECT_EQ(f.item(1).group, f.item(0).id) << "one new group";
        EXPECT_TRUE(f.item(0).sent);
    }
}

// A group of a sent head and a joined member, with the replacement in flight.
std::string group_replacing(Queue& f) {
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    f.submit("second");
    // Two answers are needed because a replacement prepares every member again, "first" as well as
    // "second", and is sent only when both are back.
    f.prepared();
    f.prepared();
    return f.item(0).group;
}

TEST(QueueEventReplaced, Lifecycle) {
    {
        Queue f;  // accepted, but the member was edited meanwhile: skipped, replaced again
        const std::string g = group_replacing(f);
        f.app.queue->items[1].text = "second, edited";
        // Raising the revision makes the reply in flight out of date, since it belongs to the
        // number taken when the replacement began. The edited text no longer matches what was
        // sent, so the member stays unsent and a second replacement starts.
        f.app.queue->revise_group(g);
        f.give("session/turn/queue/replace", Json::object());
        f.apply();
        EXPECT_FALSE(f.item(1).sent);
        EXPECT_TRUE(f.item(1).replacing);
    }
    {
        Queue f;  // accepted with an older revision: replaced again though all are sent
        const std::string g = group_replacing(f);
        f.app.queue->revise_group(g);
        f.give("session/turn/queue/replace", Json::object());
        f.apply();
        EXPECT_TRUE(f.item(1).sent);
        EXPECT_TRUE(f.item(0).replacing);
    }
    {
        Queue f;  // not found: the group is consumed
        group_replacing(f);
        const std::string second = f.item(1).id;
        const std::string first = f.item(0).id;
        f.error("session/turn/queue/replace", "not_found");
        f.apply();
        EXPECT_FALSE(f.app.queue->position(first)) << "the group is consumed";
        EXPECT_FALSE(f.app.view->transcript.is_pending(first));
        EXPECT_FALSE(f.app.view->transcript.contains(second)) << "never on the server: its entry goes";
        EXPECT_EQ(f.texts(), std::vector<std::string>{"second"}) << "and it is queued again";
    }
    {
        Queue f;  // failed: toast, members stay unsent
        group_replacing(f);
        f.error("session/turn/queue/replace", "internal");
        f.apply();
        EXPECT_EQ(f.app.queue->len(), 2u);
        EXPECT_FALSE(f.item(1).sent);
        // A flag left up would block later replacements, since begin_replace refuses a group that
        // has one in flight.
        EXPECT_FALSE(f.item(1).replacing);
        ASSERT_FALSE(f.app.overlays->toasts.toasts().empty());
    }
    {
        Queue f;  // a member whose preparation fails: no request at all
        f.busy();
        f.submit("first");
        f.enqueued("q-1");
        f.submit("second");
        f.prepared();
        // The oldest open request is answered first, so prepared() served "first" and this error
        // hits "second".
        f.error("workspace/prompt/prepare", "invalid_params");
        f.apply();
        EXPECT_EQ(f.count("session/turn/queue/replace"), 0u);
        EXPECT_FALSE(f.item(1).sent);
        EXPECT_TRUE(f.item(0).sent);
    }
}

TEST(QueueEventReplaced, SentIdsByOutcome) {
    struct Case {
        Json code;  // null: accepted
        std::size_t sent_ids;
    };
    const Case cases[] = {{nullptr, 2}, {"not_found", 1}, {"internal", 1}};
    for (const auto& c : cases) {
        Queue f;
        group_replacing(f);
        if (c.code.is_null())
            f.give("session/turn/queue/replace", Json::object());
        else
            f.error("session/turn/queue/replace", c.code);
        f.sent();
        auto ev = f.queue_events.try_recv();
        ASSERT_TRUE(ev);
        const auto& replaced = std::get<events::Replaced>(ev->value);
        EXPECT_EQ(replaced.sent_ids.size(), c.sent_ids) << c.code;
        EXPECT_EQ(replaced.members.size(), 1u) << "only the member that was not sent is reported";
    }
}

TEST(QueueEventSteered, OnlyTheSteerInFlightIsSettled) {
    Queue f;
    f.app.queue->steering = "q-1";
    f.app.queue->deferred_prompt = "held";
    f.busy();
    // Neither a result for another item nor an Unconfirmed one for q-1 ends the steer; Rejected
    // for q-1 does, and that releases the held prompt.
    apply(f, events::Steered{"q-other", events::SteerOutcome::Rejected});
    EXPECT_EQ(f.app.queue->steering, std::optional<std::string>("q-1"));
    apply(f, events::Steered{"q-1", events::SteerOutcome::Unconfirmed});
    EXPECT_EQ(f.app.queue->steering, std::optional<std::string>("q-1"));
    apply(f, events::Steered{"q-1", events::SteerOutcome::Rejected});
    EXPECT_FALSE(f.app.queue->steering);
    EXPECT_EQ(f.texts(), std::vector<std::string>{"held"}) << "the deferred prompt is queued";
}

TEST(QueueConsume, SentThenEditedMemberRunsAndIsQueuedAgain) {
    Queue f;
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    const std::string id = f.item(0).id;
    f.app.queue->items[0].text = "first, edited";
    f.app.queue->items[0].sent = false;
    // The server runs the text it was sent, so the entry keeps its id and stops being pending,
    // while the edited text is put back as a new item. It needs a new id because the old one still
    // names the transcript entry.
    EXPECT_TRUE(turn_started(f.app, *f.client, "q-1"));
    EXPECT_TRUE(f.app.view->transcript.contains(id));
    EXPECT_FALSE(f.app.view->transcript.is_pending(id));
    ASSERT_EQ(f.texts(), std::vector<std::string>{"first, edited"});
    EXPECT_NE(f.item(0).id, id);
}

}  // namespace
}  // namespace qarv::message_queue
