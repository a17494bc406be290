// Tool calls in the history on the real screen: shell calls that completed,
// failed and were cancelled show their headers, a call whose entry does not
// decode shows nothing, a finished question stays open, and the tools toggle
// (Ctrl+O) opens the bodies and an edit's diff.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::PtyScreen;

Json shell(const char* id, const char* command, Json state) {
    return Json{{"id", id},
                {"type", "effect"},
                {"detail", Json{{"kind", "shell"},
                                {"toolName", "shell"},
                                {"input", Json{{"command", command}}},
                                {"display", Json{{"verb", "Ran"}, {"message", command}}}}},
                {"state", std::move(state)}};
}

// The history the server sends once the session has started, one entry added
// after the other.
Json history_fixture() {
    const Json entries = Json::array({
        shell("c1", "ls", Json{{"status", "completed"}, {"outputText", "alpha.txt\nbeta.txt"}}),
        shell("c2", "make", Json{{"status", "failed"}, {"error", Json{{"message", "no rule to make target"}}}}),
        shell("c3", "make", Json{{"status", "cancelled"}}),
        // "outputText" may not be null: this entry does not decode and is not drawn.
        shell("c4", "undecodablecall", Json{{"status", "completed"}, {"outputText", nullptr}}),
        Json{{"id", "q1"},
             {"type", "effect"},
             {"detail", Json{{"kind", "user_question"},
                             {"toolName", "user_question"},
                             {"display", Json{{"verb", "Asked"}, {"message", "Pick a colour"}}}}},
             {"state", Json{{"status", "completed"}, {"outputText", "Answer: teal"}}}},
        Json{{"id", "e1"},
             {"type", "effect"},
             {"detail", Json{{"kind", "file_edit"},
                             {"toolName", "edit"},
                             {"display", Json{{"verb", "Edited"}, {"message", "main.rs"}}}}},
             {"state", Json{{"status", "completed"},
                            {"output", Json{{"file", "main.rs"},
                                            {"occurrences", Json::array({Json{{"oldText", "let old_value = 1;"},
                                                                              {"newText", "let new_value = 2;"},
                                                                              {"startLine", 120}}})}}}}}},
    });
    Json actions = Json::array({Json{{"type", "wait"}, {"ms", 500}}});
    for (const auto& e : entries) {
        actions.push_back(Json{{"type", "notify"},
                               {"method", "history/entryAdded"},
                               {"params", Json{{"sessionId", "replay-session-1"}, {"entry", e}}}});
    }
    return Json{{"events", Json::array({Json{{"on", "request"},
                                             {"method", "config/read"},
                                             {"when", "afterReply"},
                                             {"actions", std::move(actions)}}})}};
}

TEST(EffectsOnScreen, ShellHistoryHeadersQuestionOpenAndToolsToggle) {
    qarv::test::QarvSession run({.fixture = history_fixture().dump(), .rows = 40});
    auto& screen = run.screen();

    ASSERT_TRUE(screen.wait_for_text("Pick a colour", 20s)) << screen.screen_text();
    screen.pump(300ms);
    std::string text = screen.screen_text();
    EXPECT_NE(text.find("⏵ Ran ls"), std::string::npos) << text;
    EXPECT_NE(text.find("⏵ Ran make"), std::string::npos) << text;
    EXPECT_NE(text.find("⏵ make"), std::string::npos) << "a cancelled call has no verb\n" << text;
    EXPECT_EQ(text.find("undecodablecall"), std::string::npos) << text;
    // The finished question is open; the closed shell bodies are not shown.
    EXPECT_NE(text.find("Answer: teal"), std::string::npos) << text;
    EXPECT_EQ(text.find("alpha.txt"), std::string::npos) << text;
    EXPECT_EQ(text.find("let new_value"), std::string::npos) << text;

    screen.send("\x0f");  // Ctrl+O: every tool call open
    ASSERT_TRUE(screen.wait_for_text("let new_value", 10s)) << screen.screen_text();
    screen.pump(300ms);
    text = screen.screen_text();
    EXPECT_NE(text.find("⏷ Ran ls"), std::string::npos) << text;
    EXPECT_NE(text.find("⎢ alpha.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("⎣ beta.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("Error: no rule to make target"), std::string::npos) << text;
    EXPECT_NE(text.find("120 - let old_value = 1;"), std::string::npos) << text;
    EXPECT_NE(text.find("120 + let new_value = 2;"), std::string::npos) << text;
    EXPECT_EQ(text.find("undecodablecall"), std::string::npos) << text;

    screen.send("\x03");
    EXPECT_TRUE(screen.wait_for_text("again to quit", 10s)) << screen.screen_text();
    screen.send("\x03");
    (void)run.wait_exit(10s);
}

}  // namespace
