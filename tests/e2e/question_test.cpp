// Questions end to end: the real qarv on a pseudo-terminal against qarv-replay,
// which asks with "user_input" callbacks and records every answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// q1 at start-up; each answer brings the next form; q5 arrives while q4 is open.
const char* kQuestionFixture = R"({
  "replies": [
    {"method": "runtime/read", "result": {"ready": true, "runtime": {"config": {
       "activeModel": {"displayName": "Replay Model", "thinking": "off"}, "theme": "auto",
       "disableWelcomeBannerAnimation": true}, "agents": []}}},
    {"method": "config/read", "result": {"config": {}}}
  ],
  "events": [
    {"on": "request", "method": "runtime/read", "once": true, "actions": [{"type": "callback", "params":
      {"callback": {"callbackId": "q1", "sessionId": "replay-session-1", "detail": {"kind": "user_input",
        "request": {"questions": [{"question": "Push now?", "header": "Push",
          "options": [{"label": "Yes", "description": "Push now"}, {"label": "No"}]}]}}}}}]},
    {"on": "request", "method": "callback/result", "match": {"/result/callbackId": "q1"}, "once": true,
     "actions": [{"type": "callback", "params": {"callback": {"callbackId": "q2", "sessionId": "replay-session-1",
       "detail": {"kind": "user_input", "request": {"questions": [{"question": "Tag the release?",
         "options": [{"label": "Yes"}]}]}}}}}]},
    {"on": "request", "method": "callback/result", "match": {"/result/callbackId": "q2"}, "once": true,
     "actions": [{"type": "callback", "params": {"callback": {"callbackId": "q3", "sessionId": "replay-session-1",
       "detail": {"kind": "user_input", "request": {"questions": [{"question": "When to deploy?",
         "options": [{"label": "Now"}, {"label": "Never"}]}]}}}}}]},
    {"on": "request", "method": "callback/result", "match": {"/result/callbackId": "q3"}, "once": true,
     "actions": [
       {"type": "callback", "params": {"callback": {"callbackId": "q4", "sessionId": "replay-session-1",
         "detail": {"kind": "user_input", "request": {"questions": [{"question": "First form?",
           "options": [{"label": "A"}]}]}}}}},
       {"type": "wait", "ms": 1500},
       {"type": "callback", "params": {"callback": {"callbackId": "q5", "sessionId": "replay-session-1",
         "detail": {"kind": "user_input", "request": {"questions": [{"question": "Second form?",
           "options": [{"label": "B"}]}]}}}}}]}
  ]
})";

// Runs the program against the fixture, where the answer to one question triggers the next. The
// answers therefore arrive in the order q1 to q4, and the index into answers() follows that order.
class QuestionRun {
public:
    QuestionRun() : session_({.fixture = kQuestionFixture, .env = {{"QARV_TYPING_GRACE_PERIOD_MS", "0"}}}) {}

    qarv::test::PtyScreen& screen() { return session_.screen(); }

    // The params of every "callback/result" sent, in order.
    std::vector<Json> answers() const { return session_.sent_params("callback/result"); }
    // `n` is the total since the start of the session, not the number of new answers.
    bool wait_answers(std::size_t n) { return session_.wait_sent("callback/result", n, 15s); }

private:
    qarv::test::QarvSession session_;
};

// Builds the exact text expected for one answer. `result` is inserted as it stands and must
// already be JSON; the closing "}}}" ends the output, the result and the whole object. Key order
// matters, since the dumps it is compared with keep the order sent.
std::string answer(const char* id, const char* result) {
    return std::string(R"({"sessionId":"replay-session-1","result":{"callbackId":")") + id +
           R"(","output":{"type":"user_input","result":)" + result + "}}}";
}

TEST(QuestionE2e, ShownAnsweredCancelledTypedAndReplaced) {
    QuestionRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Push now?", 20s)) << screen.screen_text();
    // The fixture offers two options; the third row, for a typed answer, is added by the program
    // and takes the next number. The marker starts on the first row.
    for (const char* text : {"› 1. Yes - Push now", "  2. No", "  3. Type your answer...",
                             "↑↓/jk navigate  Enter select  Esc cancel"})
        EXPECT_TRUE(screen.wait_for_text(text)) << text << "\n" << screen.screen_text();

    // Keeps a gap between the question's appearance and the key that answers it.
    std::this_thread::sleep_for(600ms);
    // The digit alone picks and submits the second option; no Enter follows.
    screen.send("2");
    ASSERT_TRUE(run.wait_answers(1)) << screen.screen_text();
    EXPECT_EQ(run.answers()[0].dump(),
              answer("q1", R"({"answers":[{"question":"Push now?","answer":"No","isOther":false}],"cancelled":false})"));

    // The fixture asks q2 only after q1's answer has arrived, so this question also shows that the
    // answer reached the other side.
    ASSERT_TRUE(screen.wait_for_text("Tag the release?", 15s)) << screen.screen_text();
    std::this_thread::sleep_for(600ms);
    screen.send("\x1b");
    ASSERT_TRUE(run.wait_answers(2)) << screen.screen_text();
    // Esc still sends an answer, with an empty list and "cancelled":true, and the fixture relies
    // on it to go on to q3.
    EXPECT_EQ(run.answers()[1].dump(), answer("q2", R"({"answers":[],"cancelled":true})"));

    ASSERT_TRUE(screen.wait_for_text("When to deploy?", 15s)) << screen.screen_text();
    std::this_thread::sleep_for(600ms);
    // With two options, 3 is the row for typed text. Unlike the "2" above it submits nothing yet,
    // and the short pump lets the row start taking text before the letters come.
    screen.send("3");
    screen.pump(200ms);
    screen.send("later");
    // Enter has to wait until the whole word is on the row, or a shorter answer could be sent.
    ASSERT_TRUE(screen.wait_for_text("3. later", 10s)) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(run.wait_answers(3)) << screen.screen_text();
    // "isOther":true marks the answer as typed, where the picked "No" above had false.
    EXPECT_EQ(run.answers()[2].dump(),
              answer("q3", R"({"answers":[{"question":"When to deploy?","answer":"later","isOther":true}],)"
                           R"("cancelled":false})"));

    // The second form replaces the first, which is answered as cancelled.
    ASSERT_TRUE(screen.wait_for_text("First form?", 15s)) << screen.screen_text();
    // No key is sent for q4. The fixture sends q5 1500 ms after it, which leaves time to see
    // "First form?", and that arrival alone has to produce the fourth answer.
    ASSERT_TRUE(run.wait_answers(4)) << screen.screen_text();
    EXPECT_EQ(run.answers()[3].dump(), answer("q4", R"({"answers":[],"cancelled":true})"));
    // The new form has to be on the screen as well: cancelling q4 must not take q5 with it. q5 is
    // left unanswered when the test ends.
    ASSERT_TRUE(screen.wait_for_text("Second form?", 15s)) << screen.screen_text();
}

}  // namespace
