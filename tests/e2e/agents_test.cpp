// Switching the agent profile with Shift+Tab on the real screen: the
// composer's top border names the choice at once, the switch request goes to
// the app-server, a spinner stands in for the prompt glyph while the answer is
// slow, and Enter submits nothing until the answer has arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

Json profile(const std::string& name, const std::string& display, const std::string& safety) {
    return {{"name", name}, {"displayName", display}, {"description", display + " profile"},
            {"safety", safety}, {"agentType", "agent"}};
}

// The answer to the switch is held long enough that the spinner (shown half a
// second after the request) is seen on a loaded machine too.
std::string fixture() {
    const Json agents = Json::array({profile("ask", "Ask", "safe"), profile("plan", "Plan", "neutral")});
    Json runtime{{"config", {{"activeModel", {{"displayName", "Replay agent"}, {"thinking", "off"}}}, {"theme", "auto"}}},
                 {"agents", agents},
                 {"activeAgent", agents[0]}};
    Json switched = runtime;
    switched["activeAgent"] = agents[1];
    Json replies = Json::array({
        {{"method", "runtime/read"}, {"result", {{"ready", true}, {"runtime", runtime}}}},
        {{"method", "session/agent/update"}, {"delayMs", 3000}, {"result", {{"runtime", switched}}}},
    });
    return Json{{"replies", replies}}.dump();
}

// The composer's top border: the row above the composer's first line.
std::string top_border(QarvSession& run) {
    for (int r = run.screen().rows() - 1; r > 0; --r) {
        const std::string row = run.screen().row_text(r);
        if (row.find("─") != std::string::npos && (row.find(" ask ") != std::string::npos ||
                                                  row.find(" plan ") != std::string::npos))
            return row;
    }
    return {};
}

TEST(AgentsE2e, ShiftTabSwitchesWithSpinnerAndHoldsEnterUntilTheAnswer) {
    QarvSession run(fixture());
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text() << run.record_text();
    ASSERT_TRUE(screen.wait_until([&] { return top_border(run).find(" ask ") != std::string::npos; }, 20s))
        << screen.screen_text();

    screen.send("hello agent");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "> hello agent"; })) << screen.screen_text();

    screen.send("\x1b[Z");  // Shift+Tab
    ASSERT_TRUE(screen.wait_until([&] { return top_border(run).find(" plan ") != std::string::npos; }))
        << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/agent/update"); })) << run.record_text();
    const auto sent = run.sent_params("session/agent/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), R"({"sessionId":"replay-session-1","agentName":"plan"})");

    // Enter while the switch is in flight submits nothing.
    screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return QarvSession::starts_with_braille(run.composer_row()); }, 5s))
        << screen.screen_text();
    EXPECT_NE(run.composer_row().find("hello agent"), std::string::npos) << screen.screen_text();

    // The answer puts the prompt glyph back; the line is still there and unsent.
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row() == "> hello agent"; }, 10s))
        << screen.screen_text();
    EXPECT_FALSE(run.prompt_sent()) << run.record_text();
    EXPECT_NE(top_border(run).find(" plan "), std::string::npos) << screen.screen_text();

    screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.prompt_sent(); })) << run.record_text();
    EXPECT_EQ(run.sent_params("session/agent/update").size(), 1u) << run.record_text();
}

}  // namespace
