// Prompts typed while a turn runs wait in the turn queue: a second prompt
// typed before the first one started joins it, and the app-server's queue item
// is rewritten to carry both; an empty Enter steers the waiting prompt into the
// running turn; Ctrl+C takes back a prompt whose enqueue is still unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// One slow answer per turn: a fifth of a second per word streamed.
Json slow_agent(int words = 40) {
    std::string reply;
    for (int i = 0; i < words; ++i) reply += "word ";
    return Json{{"replies", Json::array({reply})}, {"chunkSize", 5}, {"chunkDelayMs", 200}};
}

class QueueRun {
public:
    explicit QueueRun(const Json& fixture = Json{{"agent", slow_agent()}})
        : session_({.fixture = fixture.dump(), .args = {"go"}}) {}
    qarv::test::PtyScreen& screen() { return session_.screen(); }

    // The requests qarv sent with this method, in order.
    std::vector<Json> requests(const std::string& method) const {
        std::vector<Json> out;
        for (auto& line : session_.record_lines())
            if (line.value("method", "") == method) out.push_back(std::move(line));
        return out;
    }
    bool wait_count(const std::string& method, std::size_t n, std::chrono::milliseconds limit = 10s) {
        return session_.wait_sent(method, n, limit);
    }

private:
    qarv::test::QarvSession session_;
};

TEST(QueueOnScreen, SecondPromptJoinsTheFirstAndRewritesItsQueueItem) {
    QueueRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 1, 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("to interrupt")) << screen.screen_text();

    screen.send("first");
    screen.send("\r");
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 2, 20s)) << "Enter submits the prompt\n" << screen.screen_text();
    const Json first = run.requests("session/turn/enqueue")[1]["params"];
    const std::string first_id = first["entries"][0]["entryId"];

    screen.send("second");
    screen.send("\r");
    ASSERT_TRUE(run.wait_count("session/turn/queue/replace", 1)) << screen.screen_text();
    const auto replaces = run.requests("session/turn/queue/replace");
    ASSERT_EQ(replaces.size(), 1u);
    const Json& params = replaces[0]["params"];
    ASSERT_EQ(params["entries"].size(), 1u);
    EXPECT_EQ(params["entries"][0]["entryId"], first_id);
    EXPECT_EQ(params["entries"][0]["content"][0]["text"], "first\n\nsecond");
    EXPECT_NE(params["idempotencyKey"], first_id);
    EXPECT_NE(params["idempotencyKey"], first["idempotencyKey"]);
    EXPECT_TRUE(screen.wait_for_text("to cancel last queued message)")) << screen.screen_text();
}

TEST(QueueOnScreen, EmptyEnterSteersTheWaitingPromptIntoTheRunningTurn) {
    // A first turn long enough that the hint can only leave through the steer.
    QueueRun run(Json{{"agent", slow_agent(150)}});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 1, 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("to interrupt")) << screen.screen_text();
    screen.send("first");
    screen.send("\r");
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 2)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("to cancel last queued message)")) << screen.screen_text();

    // Until the enqueue reply has named the server's queue item there is
    // nothing to steer and an empty Enter does nothing; once steering, further
    // presses do nothing either.
    bool steered = false;
    for (int attempt = 0; attempt < 5 && !steered; ++attempt) {
        screen.send("\r");
        steered = run.wait_count("session/turn/queue/steer", 1, 2s);
    }
    ASSERT_TRUE(steered) << screen.screen_text();
    ASSERT_EQ(run.requests("session/turn/queue/steer").size(), 1u);
    const Json steer = run.requests("session/turn/queue/steer")[0]["params"];
    EXPECT_EQ(steer["queueItemId"], "queue-item-2");
    EXPECT_EQ(steer["expectedTurnId"], "turn-1");
    // The app-server answers with the "turn_steer" message carrying the queue
    // entry's id: the prompt has left the queue, and with it the hint, while
    // the first turn still runs.
    EXPECT_TRUE(screen.wait_until(
        [&] { return screen.screen_text().find("to cancel last queued message)") == std::string::npos; }))
        << screen.screen_text();
    EXPECT_NE(screen.screen_text().find("to interrupt"), std::string::npos) << screen.screen_text();
    EXPECT_TRUE(run.requests("session/turn/queue/replace").empty());
}

TEST(QueueOnScreen, CtrlCTakesBackAPromptWhoseEnqueueIsStillUnanswered) {
    // The second enqueue (the typed prompt) is answered only after four seconds.
    Json fixture{{"agent", slow_agent()},
                 {"replies", Json::array({Json{{"method", "session/turn/enqueue"},
                                               {"sequence", Json::array({Json{{"agent", true}},
                                                                         Json{{"agent", true}, {"delayMs", 4000}}})}}})}};
    QueueRun run(fixture);
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 1, 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("to interrupt")) << screen.screen_text();
    screen.send("later prompt");
    screen.send("\r");
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 2)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("later prompt")) << screen.screen_text();

    screen.send("\x03");
    EXPECT_TRUE(screen.wait_until([&] { return screen.screen_text().find("later prompt") == std::string::npos; }, 3s))
        << screen.screen_text();
    EXPECT_TRUE(run.requests("session/turn/queue/remove").empty());
    // Once the reply names the server's queue item, that item is removed.
    ASSERT_TRUE(run.wait_count("session/turn/queue/remove", 1)) << screen.screen_text();
    const Json remove = run.requests("session/turn/queue/remove")[0]["params"];
    EXPECT_EQ(remove["queueItemId"], "queue-item-2");
    EXPECT_EQ(remove["sessionId"], "replay-session-1");
}

}  // namespace
