/*
 * Checks which requests the queue sends, with what parameters and when, and what a failed reply
 * leaves behind. A typical test submits a prompt, answers its preparation to let the enqueue or
 * replacement go out, reads the recorded request, then answers that and applies the resulting
 * events. The order of the answers matters: a joined prompt gets no replacement before the head's
 * enqueue reply has brought a queueItemId.
 */
#include <gtest/gtest.h>

#include "composer/image_placeholders.hpp"
#include "fixture.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue {
namespace {

using testing::Json;
using testing::Queue;
using std::chrono::seconds;

server::images::ImageAttachment request_image(std::string path, std::string alias) {
    return {{server::images::ImageSource::File{std::move(path)}}, std::move(alias), "image/png"};
}

// Does a second prompt join the head's group?
TEST(QueueMerge, DecisionOnAnInjectedClock) {
    // One time point serves all rows and is passed to merge_target, so the ages are exact however
    // long the test takes.
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* name;
        bool consumed;
        bool replacing;
        std::optional<std::chrono::steady_clock::duration> interrupt_age;  // now - asked
        bool joins;
    };
    // A fresh interrupt keeps the second prompt apart; somewhere between 29 and 31 seconds it
    // stops counting. A time 5 s ahead gives an age of -5 s and counts as fresh too. A consumed
    // head takes a joiner only while its replacement is in flight.
    const Case cases[] = {
        {"waiting head", false, false, std::nullopt, true},
        {"consumed head", true, false, std::nullopt, false},
        {"consumed head, replacement in flight", true, true, std::nullopt, true},
        {"interrupt 29 s ago", false, false, seconds(29), false},
        {"interrupt 31 s ago", false, false, seconds(31), true},
        {"interrupt in the future", false, false, -seconds(5), false},
    };
    for (const auto& c : cases) {
        Queue f;
        QueueItem head;
        head.id = head.group = "rs-head";
        head.queue_item_id = "q-1";
        head.replacing = c.replacing;
        f.app.queue->items.push_back(head);
        if (c.consumed) f.app.queue->remember_consumed("rs-head");
        if (c.interrupt_age) f.app.queue->interrupt_on_start = now - *c.interrupt_age;
        auto target = requests::merge_target(f.app, now);
        EXPECT_EQ(target.has_value(), c.joins) << c.name;
        if (target) {
            EXPECT_EQ(target->queue_item_id, std::optional<std::string>("q-1")) << c.name;
        }
    }
}

TEST(QueueRequests, DirectPromptIsSentAtOnceWithExactParams) {
    Queue f;
    f.submit("hello");
    ASSERT_EQ(f.app.queue->len(), 1u);
    const std::string id = f.item(0).id;
    EXPECT_TRUE(f.item(0).sent && f.item(0).ever_sent);
    EXPECT_TRUE(f.app.session.status.is_busy()) << "busy before the reply";
    EXPECT_FALSE(f.app.view->transcript.is_pending(id)) << "a direct prompt is a completed message";
    ASSERT_EQ(f.count("workspace/prompt/prepare"), 1u);
    EXPECT_EQ(f.of("workspace/prompt/prepare")[0].params.dump(),
              R"({"sessionId":"s-1","message":"hello","titleContent":null})");
    f.prepared();
    ASSERT_EQ(f.count("session/turn/enqueue"), 1u);
    // The item's id serves as idempotency key and as entryId. Comparing the dump fixes the order
    // of the keys as well as their values.
    EXPECT_EQ(f.of("session/turn/enqueue")[0].params.dump(),
              R"({"idempotencyKey":")" + id + R"(","sessionId":"s-1","entries":[{"annotations":{},"content":[{"type":"text","text":"hello"}],"entryId":")" +
                  id + R"(","role":"user"}]})");
    f.give("session/turn/enqueue", Json{{"queueItemId", "q-1"}});
    f.apply();
    EXPECT_EQ(f.item(0).queue_item_id, std::optional<std::string>("q-1"));
}

TEST(QueueRequests, ImageLabelIsExpandedForPreparationAndPutBack) {
    Queue f;
    requests::enqueue_prompt_with_images(f.app, *f.client, "[Image #1] what is this?",
                                         {request_image("/tmp/shot.png", "[Image #1]")});
    const std::string id = f.item(0).id;
    ASSERT_EQ(f.count("workspace/prompt/prepare"), 1u);
    EXPECT_EQ(f.of("workspace/prompt/prepare")[0].params["message"], "@/tmp/shot.png what is this?");
    // The path stands in for the label only during preparation. The reply's alias is the path, yet
    // the enqueue must carry [Image #1] again, both in the text and as altText.
    f.give("workspace/prompt/prepare",
           Json::parse(R"({"prompt":{"displayText":"@/tmp/shot.png what is this?","promptText":"@/tmp/shot.png what is this?",
                          "images":[{"source":{"kind":"file","path":"/tmp/shot.png"},"alias":"/tmp/shot.png","mimeType":"image/png"}]}})"));
    ASSERT_EQ(f.count("session/turn/enqueue"), 1u);
    EXPECT_EQ(f.of("session/turn/enqueue")[0].params["entries"].dump(),
              R"([{"annotations":{},"content":[{"type":"text","text":"[Image #1] what is this?"},{"type":"image","uri":"file:///tmp/shot.png","mediaType":"image/png","altText":"[Image #1]"}],"entryId":")" +
                  id + R"(","role":"user"}])");
}

TEST(QueueRequests, TheSameLabelTwiceIsExpandedAtBothPlaces) {
    // A space is added only where the path would touch a letter: after a and before b at the first
    // place, none at the second, which already has one in front.
    EXPECT_EQ(image_placeholders::expand("a[Image #1]b [Image #1]", {request_image("/x/y.png", "[Image #1]")}),
              "a @/x/y.png b @/x/y.png");
}

TEST(QueueRequests, PreparationFailures) {
    struct Case {
        Json code;
        bool fails;
    };
    // A refusal of the parameters, by name or by its JSON-RPC number, drops the prompt and leaves
    // an error entry. The internal error instead leads to an enqueue with the raw text, so a
    // prompt can run without a successful preparation.
    const Case cases[] = {{"invalid_params", true}, {-32602, true}, {"internal", false}};
    for (const auto& c : cases) {
        Queue f;
        f.submit("hello");
        f.error("workspace/prompt/prepare", c.code, "nope");
        f.apply();
        if (c.fails) {
            EXPECT_EQ(f.count("session/turn/enqueue"), 0u) << c.code;
            EXPECT_TRUE(f.app.queue->is_empty());
            EXPECT_EQ(f.roles(), std::vector<std::string>{"command_error"});
            EXPECT_NE(f.text_at(0).find("workspace/prompt/prepare failed: ["), std::string::npos) << f.text_at(0);
            EXPECT_EQ(f.app.session.status.kind(), app::Status::Kind::Idle);
        } else {
            ASSERT_EQ(f.count("session/turn/enqueue"), 1u) << "raw text fallback";
            EXPECT_EQ(f.of("session/turn/enqueue")[0].params["entries"][0]["content"][0]["text"], "hello");
        }
    }
}

TEST(QueueRequests, EnqueueReplyShapes) {
    {
        Queue f;
        f.submit("hello");
        f.prepared();
        // Success without a queueItemId leaves nothing to address the item by, so the prompt is
        // dropped like a failure that has no error text.
        f.give("session/turn/enqueue", Json{{"other", 1}});
        f.apply();
        EXPECT_TRUE(f.app.queue->is_empty());
        EXPECT_TRUE(f.roles().empty()) << "no queueItemId: removed without a message";
    }
    {
        Queue f;
        f.submit("hello");
        f.prepared();
        // A closed connection does have a text, so the prompt's entry gives way to an error; no
        // code in brackets appears, unlike for a refusal.
        f.closed("session/turn/enqueue");
        f.apply();
        ASSERT_EQ(f.roles(), std::vector<std::string>{"command_error"});
        EXPECT_EQ(f.text_at(0), "session/turn/enqueue failed: app-server closed");
    }
}

TEST(QueueRequests, JoiningPromptReplacesTheGroupOnce) {
    Queue f;
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    f.submit("second");
    ASSERT_EQ(f.app.queue->len(), 2u);
    EXPECT_EQ(f.item(1).group, f.item(0).id);
    EXPECT_EQ(f.item(1).queue_item_id, std::optional<std::string>("q-1"));
    f.prepared();
    f.prepared();
    ASSERT_EQ(f.count("session/turn/queue/replace"), 1u);
    const Json params = f.of("session/turn/queue/replace")[0].params;
    const std::string key = params["idempotencyKey"];
    // The replacement needs a key of its own; the head's id was already spent on the enqueue.
    EXPECT_NE(key, f.item(0).id);
    EXPECT_NE(key, f.item(1).id);
    EXPECT_EQ(params.dump(), R"({"idempotencyKey":")" + key + R"(","sessionId":"s-1","queueItemId":"q-1","entries":[{"annotations":{},"content":[{"type":"text","text":"first\n\nsecond"}],"entryId":")" +
                                 f.item(0).id + R"(","role":"user"}]})");
    f.give("session/turn/queue/replace", Json::object());
    f.apply();
    EXPECT_TRUE(f.item(1).sent);
    EXPECT_FALSE(f.app.queue->any_replacement_in_flight());
    EXPECT_EQ(f.count("session/turn/queue/replace"), 1u);
}

TEST(QueueRequests, JoinBeforeTheHeadsReplyWaitsForIt) {
    Queue f;
    f.busy();
    f.submit("first");
    // The joiner has to wait: a replacement names a queueItemId, and none is known before the
    // enqueue's reply.
    f.submit("second");
    EXPECT_EQ(f.count("session/turn/enqueue"), 0u);
    f.prepared();
    EXPECT_EQ(f.count("session/turn/enqueue"), 1u) << "only the head is enqueued";
    EXPECT_EQ(f.count("session/turn/queue/replace"), 0u);
    f.give("session/turn/enqueue", Json{{"queueItemId", "q-1"}});
    f.apply();
    f.prepared();
    f.prepared();
    EXPECT_EQ(f.count("session/turn/queue/replace"), 1u) << "the reply starts the replacement";
}

TEST(QueueRequests, InterruptOnStartOpensANewGroup) {
    Queue f;
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    // With a recent interrupt waiting, "second" becomes a head itself and gets an enqueue of its
    // own, hence one more preparation and a total of two enqueues.
    f.app.queue->interrupt_on_start = std::chrono::steady_clock::now();
    f.submit("second");
    EXPECT_EQ(f.item(1).group, f.item(1).id);
    f.prepared();
    EXPECT_EQ(f.count("session/turn/enqueue"), 2u);
}

TEST(QueueRequests, WithoutASessionPromptsWaitForFlushPending) {
    Queue f(false);
    f.app.set_status(app::Status::starting());
    f.submit("one");
    f.submit("two");
    EXPECT_TRUE(f.sent().empty());
    EXPECT_TRUE(f.app.view->transcript.is_pending(f.item(0).id));
    // The session is set by hand, and the flush then sends what waited. "two" had joined "one", so
    // there is a single preparation, and the second flush finds the head already sent.
    f.app.session.id = "s-1";
    f.app.set_status(app::Status::idle());
    requests::flush_pending(f.app, *f.client);
    requests::flush_pending(f.app, *f.client);
    EXPECT_EQ(f.count("workspace/prompt/prepare"), 1u) << "one group head, sent once";
}

TEST(QueueRequests, ResumeAndRemoveParams) {
    Queue f;
    f.app.queue->paused = true;
    requests::resume(f.app, *f.client);
    // The first call cleared paused without waiting for the reply, so this one sends nothing.
    requests::resume(f.app, *f.client);
    ASSERT_EQ(f.count("session/turn/queue/resume"), 1u);
    EXPECT_EQ(f.of("session/turn/queue/resume")[0].params.dump(), R"({"sessionId":"s-1"})");
    EXPECT_FALSE(f.app.queue->paused);

    f.busy();
    f.submit("only");
    f.enqueued("q-7");
    requests::remove_at(f.app, *f.client, 0);
    ASSERT_EQ(f.count("session/turn/queue/remove"), 1u);
    EXPECT_EQ(f.of("session/turn/queue/remove")[0].params.dump(), R"({"sessionId":"s-1","queueItemId":"q-7"})");
    f.error("session/turn/queue/remove", "internal");
    EXPECT_TRUE(f.app.queue->is_empty()) << "a failed remove leaves the local removal";
}

TEST(QueueRequests, RemovingOneOfSeveralMembersRewritesTheGroup) {
    Queue f;
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    f.submit("second");
    f.prepared();
    f.prepared();
    f.give("session/turn/queue/replace", Json::object());
    f.apply();
    // q-1 still carries "first", so the server item is rewritten, not removed. With one member
    // left, a single preparation precedes the replace.
    requests::remove_at(f.app, *f.client, 1);
    f.prepared();
    ASSERT_EQ(f.count("session/turn/queue/replace"), 2u);
    EXPECT_EQ(f.of("session/turn/queue/replace")[1].params["entries"][0]["content"][0]["text"], "first");
    EXPECT_EQ(f.count("session/turn/queue/remove"), 0u);
}

TEST(QueueRequests, PopLast) {
    Queue f;
    EXPECT_FALSE(requests::pop_last(f.app, *f.client)) << "nothing queued";
    f.busy();
    f.submit("first");
    f.enqueued("q-1");
    EXPECT_TRUE(requests::has_removable(f.app));
    // While a steer is out, the call returns true yet keeps the item, so true alone does not mean
    // that something was removed.
    f.app.queue->steering = "q-1";
    EXPECT_TRUE(requests::pop_last(f.app, *f.client)) << "swallowed during a steer";
    EXPECT_EQ(f.app.queue->len(), 1u);
    f.app.queue->steering.reset();
    const std::string id = f.item(0).id;
    EXPECT_TRUE(requests::pop_last(f.app, *f.client));
    EXPECT_TRUE(f.app.queue->is_empty());
    EXPECT_FALSE(f.app.view->transcript.contains(id));
}

// A prompt removed while its enqueue is under way must not run.
TEST(QueueRequests, RemovedWhileEnqueueInFlightIsUndoneWhenTheReplyComes) {
    {
        Queue f;
        f.busy();
        f.submit("first");
        f.prepared();
        // The prompt leaves the queue before its server id is known, so no remove can be sent yet;
        // the late reply brings q-1 and with it the remove.
        EXPECT_TRUE(requests::pop_last(f.app, *f.client));
        EXPECT_EQ(f.count("session/turn/queue/remove"), 0u);
        f.give("session/turn/enqueue", Json{{"queueItemId", "q-1"}});
        f.apply();
        ASSERT_EQ(f.count("session/turn/queue/remove"), 1u);
        EXPECT_EQ(f.of("session/turn/queue/remove")[0].params["queueItemId"], "q-1");
    }
    {
        Queue f;  // members left: they take the server item
        f.busy();
        f.submit("first");
        f.submit("second");
        f.prepared();
        // The removed head's group lives on with "second". The reply assigns q-1 to it, and the
        // replacement then carries only the text that is left.
        requests::remove_at(f.app, *f.client, 0);
        f.give("session/turn/enqueue", Json{{"queueItemId", "q-1"}});
        f.apply();
        f.prepared();
        ASSERT_EQ(f.count("session/turn/queue/replace"), 1u);
        EXPECT_EQ(f.count("session/turn/queue/remove"), 0u);
        EXPECT_EQ(f.of("session/turn/queue/replace")[0].params["entries"][0]["content"][0]["text"], "second");
    }
    {
        Queue f;  // the turn already began: nothing to remove
        f.busy();
        f.submit("first");
        f.prepared();
        requests::remove_at(f.app, *f.client, 0);
        // The start arrives before the reply and is remembered, so the reply finds that q-1 has
        // already begun and sends no remove.
        turn_started(f.app, *f.client, "q-1");
        f.give("session/turn/enqueue", Json{{"queueItemId", "q-1"}});
        f.apply();
        EXPECT_EQ(f.count("session/turn/queue/remove"), 0u);
    }
}

}  // namespace
}  // namespace qarv::message_queue
