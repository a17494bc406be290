// A child session followed on screen: the subagent list under the composer,
// the child's read-only transcript fetched from the app-server, its ready
// notice and the way back to the main conversation.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace qarv::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Checks how child sessions appear on screen by playing scripted notifications to a running
// session and reading back the screen and the recorded requests. The first test opens a child from
// the list, reads its transcript, sees it become ready and returns; its fixture is put together
// from scout() and history(). The second builds its own fixture with a large burst of updates. In
// both, a request from the client sets off the scripted updates, so they cannot arrive before the
// test has reached the right point.
constexpr const char* kSubagentDown = "\x1b[B";
constexpr const char* kSubagentEnter = "\r";
constexpr const char* kSubagentEsc = "\x1b";
constexpr const char* kSubagentCtrlC = "\x03";

// The id is the same on each call, so a later notification changes this child's status instead of
// adding another child. The list shows the 12345 tokens as "12k".
Json scout(const char* status) {
    return Json{{"id", "child-1"},           {"name", "code-scout"},  {"agentType", "explore"},
                {"status", {{"type", status}}}, {"contextUsage", {{"totalTokens", 12345}}},
                {"createdAt", 1},            {"updatedAt", 1}};
}

// Both ends are included: history(6, 25) gives the twenty entries h6 to h25. A `from` above `to`
// gives an empty array.
Json history(int from, int to) {
    Json out = Json::array();
    for (int i = from; i <= to; ++i) {
        out.push_back(Json{{"id", "h" + std::to_string(i)},
                           {"sessionId", "child-1"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"generationStatus", "completed"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "scout note " + std::to_string(i)}}})}});
    }
    return out;
}

std::string fixture() {
    Json state{{"eventId", 0},
               {"session", {{"id", "S"}, {"tokenUsage", {{"inputTokens", 0}, {"outputTokens", 0}, {"totalTokens", 0}}}}},
               {"history", Json::array()},
               {"turns", Json::array()},
               {"turnQueue", {{"paused", false}, {"items", Json::array()}}},
               {"childSessions", Json::array({scout("running")})}};
    const auto update = [](const char* status) {
        return Json{{"type", "notify"},
                    {"method", "session/childSessionUpdated"},
                    {"params", {{"sessionId", "S"}, {"childSession", scout(status)}}}};
    };
    // The transcript comes in two parts: session/read returns the newest twenty entries and
    // session/history/list the five before them. The list request also starts the timed updates,
    // running after 1.5 seconds and idle 1.5 seconds later. "once" keeps a further list request
    // from starting them again.
    Json f{{"agent", {{"sessionId", "S"}}},
           {"replies",
            Json::array({Json{{"method", "session/start"}, {"result", {{"state", state}}}},
                         Json{{"method", "session/read"},
                              {"match", {{"/sessionId", "child-1"}}},
                              {"result", {{"state", {{"history", history(6, 25)}}}}}},
                         Json{{"method", "session/history/list"},
                              {"match", {{"/sessionId", "child-1"}}},
                              {"result", {{"items", history(1, 5)}}}}})},
           // Once the child is open: it runs again, then is done.
           {"events",
            Json::array({Json{{"on", "request"},
                              {"method", "session/history/list"},
                              {"once", true},
                              {"actions", Json::array({Json{{"type", "wait"}, {"ms", 1500}}, update("running"),
                                                       Json{{"type", "wait"}, {"ms", 1500}}, update("idle")})}}})}};
    return f.dump();
}

TEST(SubagentsOnScreen, FollowAChildAndComeBack) {
    QarvSession run(fixture(), {}, {}, 100, 30);
    ASSERT_TRUE(run.wait_started());
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Main conversation")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Explore (Code Scout) [running] · 12k tokens")) << screen.screen_text();

    screen.send(kSubagentDown);
    // The first Down moves from the composer into the list and marks its first row. Waiting for
    // that mark makes sure that the second Down goes from there to the child.
    ASSERT_TRUE(screen.wait_for_text("> Main conversation")) << screen.screen_text();
    screen.send(kSubagentDown);
    screen.send(kSubagentEnter);
    ASSERT_TRUE(screen.wait_for_text(" Viewing Code Scout · read-only · Esc to return")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("scout note 25")) << screen.screen_text();
    // No prompt while a child is viewed; the child's status row may show its spinner,
    // which composer_row_index() would take for a working composer.
    for (int r = 0; r < screen.rows(); ++r) {
        const std::string row = screen.row_text(r);
        EXPECT_FALSE(row == ">" || row.starts_with("> ")) << screen.screen_text();
    }
    EXPECT_TRUE(screen.wait_for_text("Running")) << screen.screen_text();

    // These copies are taken while the scripted updates are still waiting, so the number of reads
    // here is the baseline for the "+ 2" further down.
    const auto reads = run.sent_params("session/read");
    const auto pages = run.sent_params("session/history/list");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back(), Json::parse(R"({"sessionId":"child-1","history":{"cursor":null,"limit":20,
        "direction":"backward"},"turns":null})"));
    ASSERT_EQ(pages.size(), 1u);
    // The cursor is h6, the oldest entry that the first read returned, so this page asks for what
    // lies before it. The fixture answers with h1 to h5.
    EXPECT_EQ(pages[0], Json::parse(R"({"sessionId":"child-1","page":{"cursor":"h6","limit":500,
        "direction":"backward"}})"));

    // Running, then idle: one ready notice and two more reads.
    const std::string notice = "This subagent is ready for a new instruction.";
    ASSERT_TRUE(screen.wait_for_text(notice, 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return run.sent_params("session/read").size() == reads.size() + 2; }, 20s));
    EXPECT_EQ(run.sent_params("session/history/list").size(), 1u);

    // Ctrl+C: the read-only notice, and nothing is sent.
    const std::string before = run.record_text();
    screen.send(kSubagentCtrlC);
    ASSERT_TRUE(screen.wait_for_text("You can't interact with a subagent directly.")) << screen.screen_text();
    EXPECT_EQ(run.record_text(), before);
    const std::string text = screen.screen_text();
    // The first and the last match are at the same place, so the notice is not shown twice. The
    // comparison would also hold with no match at all; that the notice appears is checked by the
    // wait above.
    EXPECT_EQ(text.find(notice), text.rfind(notice));

    screen.send(kSubagentEsc);
    // The composer is hidden while a child is viewed, so its return is the sign that the main
    // conversation is back. Only then is it meaningful to check that the child's text has gone.
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row_index().has_value(); })) << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("Viewing Code Scout"), std::string::npos) << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("scout note 25"), std::string::npos) << screen.screen_text();
}

// 10,000 new children in one burst, then the first of them renamed: every
// notification is read and the list shows the rename.
TEST(SubagentsOnScreen, ABurstOfNewChildrenThenARename) {
    // The id comes from `i` alone. child(0, "renamed-one") therefore carries the same id as the
    // first notification, child-0, and counts as an update of that child.
    const auto child = [](int i, const std::string& name) {
        return Json{{"type", "notify"},
                    {"method", "session/childSessionUpdated"},
                    {"params",
                     {{"sessionId", "S"},
                      {"childSession",
                       {{"id", "child-" + std::to_string(i)},
                        {"name", name},
                        {"agentType", "explore"},
                        {"status", {{"type", "idle"}}},
                        {"createdAt", i},
                        {"updatedAt", i}}}}}};
    };
    Json burst = Json::array();
    for (int i = 0; i < 10000; ++i) burst.push_back(child(i, "scout"));
    // The rename is the last of 10,001 notifications. Once it shows on screen, the client has read
    // through the whole burst before it.
    burst.push_back(child(0, "renamed-one"));
    // The burst hangs on the enqueue request, so it starts when the prompt is sent and not while
    // the session is still starting.
    const Json f{{"agent", {{"sessionId", "S"}, {"replies", Json::array({"Started them."})}}},
                 {"events", Json::array({Json{{"on", "request"},
                                              {"method", "session/turn/enqueue"},
                                              {"once", true},
                                              {"actions", burst}}})}};
    QarvSession run(f.dump(), {}, {}, 100, 30);
    ASSERT_TRUE(run.wait_started());
    auto& screen = run.screen();
    screen.send("start them\r");
    ASSERT_TRUE(run.wait_sent("session/turn/enqueue")) << screen.screen_text();
    // The list shows "renamed-one" as "Renamed One" and the idle status as "[ready]". The limit is
    // a full minute because the whole burst has to be worked through first.
    ASSERT_TRUE(screen.wait_for_text("Explore (Renamed One) [ready]", 60s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("Explore (Scout) [ready]")) << screen.screen_text();
}

}  // namespace
}  // namespace qarv::test
