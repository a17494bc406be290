// The whole conversation road as a user meets it, against the demo conversation
// that scripts/demo plays: trust the folder, a prompt with a file mention and a
// paste, a streamed markdown answer with a table and highlighted code, an edit
// approved over its diff, a command's long output, a question answered, a
// prompt queued while an answer streams and sent once, a slash command, and a
// clean quit. Then the ways the road goes wrong: the app-server dies mid-turn,
// the terminal shrinks to 20x8 mid-stream, and a burst of notifications
// arrives while the user types.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/demo_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class Road {
public:
    // `fixture` is the replay fixture's text; "@DEMO_CWD@" stands for the project folder.
    Road(const std::string& fixture, int cols = 120, int rows = 40)
        : session_(qarv::test::demo_options(scratch_.path(), fixture, cols, rows)),
          screen_(session_.screen()) {}

    qarv::test::PtyScreen& screen() { return screen_; }
    std::vector<Json> sent(const std::string& method) const { return session_.sent_params(method); }
    bool wait_sent(const std::string& method, std::size_t count = 1) { return session_.wait_sent(method, count); }
    std::string record_text() const { return session_.record_text(); }
    // The prompt texts that went out to start or queue a turn, in order.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (auto& j : session_.record_lines()) {
            const std::string method = j.value("method", "");
            if (method != "turn/start" && method != "session/turn/enqueue") continue;
            out.push_back(j["params"].dump());
        }
        return out;
    }
    std::string composer_row() const {
        for (int r = screen_.rows() - 1; r >= 0; --r) {
            auto row = screen_.row_text(r);
            if (row.rfind("> ", 0) == 0 || row == ">") return row;
        }
        return {};
    }
    // The first cell of the first row holding `text`, or nothing.
    std::optional<std::pair<int, int>> find(std::string_view text) const {
        for (int r = 0; r < screen_.rows(); ++r) {
            auto row = screen_.row_text(r);
            auto at = row.find(text);
            if (at == std::string::npos) continue;
            // The column whose text starts at that byte of the row.
            std::string before;
            for (int c = 0; c < screen_.cols(); ++c) {
                if (before.size() >= at) return std::pair{r, c};
                const auto cell = screen_.cell(r, c);
                const bool right_half = cell.text.empty() && c > 0 && screen_.cell(r, c - 1).width == 2;
                before += cell.text.empty() ? (right_half ? "" : " ") : cell.text;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }
    void quit() {
        // A first Ctrl+C empties a composer that still holds text.
        if (composer_row().size() > 2) {
            screen_.send("\x03");
            ASSERT_TRUE(screen_.wait_until([&] { return composer_row().size() <= 2; })) << screen_.screen_text();
        }
        screen_.send("\x03");
        ASSERT_TRUE(screen_.wait_for_text("Press Ctrl+C again to quit")) << screen_.screen_text();
        screen_.send("\x03");
        auto status = session_.wait_exit(15s);
        ASSERT_TRUE(status.has_value()) << screen_.screen_text();
        EXPECT_EQ(*status, 0);
        // The terminal is back on the main screen.
        const auto& out = screen_.output();
        EXPECT_GT(out.rfind("\x1b[?1049l"), out.rfind("\x1b[?1049h"));
    }
    std::optional<int> wait_exit() { return session_.wait_exit(15s); }

private:
    qarv::test::ScratchDir scratch_;
    qarv::test::QarvSession session_;
    qarv::test::PtyScreen& screen_;
};


bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

TEST(RoadE2e, TheDemoConversationThroughEverySurface) {
    Road road(qarv::test::demo_fixture_text());
    auto& screen = road.screen();

    // 1. The folder is trusted before the session starts.
    ASSERT_TRUE(screen.wait_for_text("Trust this folder?", 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("AGENTS.md")) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(road.wait_sent("workspace/trust/decision")) << road.record_text();
    EXPECT_EQ(road.sent("workspace/trust/decision")[0].value("decision", ""), "trust_cwd");
    ASSERT_TRUE(road.wait_sent("config/read")) << road.record_text();

    // 2. A prompt with a file mention picked from the completion, and a paste.
    screen.send("Explain @src/ma");
    ASSERT_TRUE(screen.wait_for_text("src/main.c")) << screen.screen_text();
    screen.send("\r");  // takes the highlighted path
    ASSERT_TRUE(screen.wait_until([&] { return contains(road.composer_row(), "@src/main.c"); }))
        << screen.screen_text();
    screen.send("\x1b[200~and this pasted line\x1b[201~");
    // The accepted path ends with a space; the paste follows it.
    ASSERT_TRUE(screen.wait_until([&] { return contains(road.composer_row(), "@src/main.c and this pasted line"); }))
        << screen.screen_text();
    screen.send("\r");

    // 3. The answer streams in as markdown.
    ASSERT_TRUE(screen.wait_for_text("Send any prompt to go on.", 30s)) << screen.screen_text();
    {
        const auto prompts = road.prompts();
        ASSERT_EQ(prompts.size(), 1u) << road.record_text();
        EXPECT_TRUE(contains(prompts[0], "@src/main.c")) << prompts[0];
        EXPECT_TRUE(contains(prompts[0], "and this pasted line")) << prompts[0];
    }
    const std::string answer = screen.screen_text();
    EXPECT_TRUE(contains(answer, "Hello from the replay agent")) << answer;
    EXPECT_FALSE(contains(answer, "# Hello")) << answer;
    EXPECT_TRUE(contains(answer, "approval and diff")) << answer;
    EXPECT_FALSE(contains(answer, "|---|")) << answer;
    EXPECT_TRUE(contains(answer, "the replay fixture guide")) << answer;
    EXPECT_FALSE(contains(answer, "](https://")) << answer;
    EXPECT_FALSE(contains(answer, "```")) << answer;
    // The code itself (its colours are the markdown test's: the first use of a
    // grammar may fall back to plain text on a loaded machine).
    EXPECT_TRUE(contains(answer, "def greet(name):")) << answer;

    // 4. An edit asks for approval over its diff; the answer goes to that callback.
    screen.send("Fix the greeting\r");
    ASSERT_TRUE(screen.wait_for_text("Permission for the edit_file tool", 30s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Welcome back.")) << screen.screen_text();
    if (auto added = road.find("│ +     return")) {
        // The added line is coloured apart from the plain text around it.
        const auto cell = screen.cell(added->first, added->second + 2);
        EXPECT_TRUE(cell.fg.kind != qarv::test::ScreenColor::Kind::Default ||
                    cell.bg.kind != qarv::test::ScreenColor::Kind::Default)
            << screen.screen_text();
    }
    std::this_thread::sleep_for(400ms);
    screen.send("1");
    ASSERT_TRUE(road.wait_sent("callback/result")) << road.record_text();
    {
        const auto answers = road.sent("callback/result");
        EXPECT_EQ(answers[0]["result"].value("callbackId", ""), "demo-approve-edit");
        EXPECT_EQ(answers[0]["result"]["output"]["decision"].value("type", ""), "approve") << answers[0].dump();
    }
    // 5. The edit completes and the command's long output follows.
    ASSERT_TRUE(screen.wait_for_text("Ran python -m pytest -v", 20s)) << screen.screen_text();

    // 6. A question with choices.
    screen.send("Go on\r");
    ASSERT_TRUE(screen.wait_for_text("Shall I commit the change?", 30s)) << screen.screen_text();
    std::this_thread::sleep_for(400ms);
    screen.send("1");
    ASSERT_TRUE(road.wait_sent("callback/result", 2)) << road.record_text();
    {
        const auto answers = road.sent("callback/result");
        EXPECT_EQ(answers[1]["result"].value("callbackId", ""), "demo-question");
        EXPECT_TRUE(contains(answers[1].dump(), R"("answer":"Yes")")) << answers[1].dump();
    }
    ASSERT_TRUE(screen.wait_for_text("Thanks, noted.", 20s)) << screen.screen_text();

    // 7. A prompt typed while an answer streams waits in the queue and goes out once.
    screen.send("Tell me more\r");
    ASSERT_TRUE(screen.wait_for_text("This answer streams slowly", 30s)) << screen.screen_text();
    screen.send("queued prompt\r");
    ASSERT_TRUE(screen.wait_until(
        [&] {
            const auto prompts = road.prompts();
            return !prompts.empty() && contains(prompts.back(), "queued prompt");
        },
        30s))
        << road.record_text();
    ASSERT_TRUE(screen.wait_until([&] { return road.prompts().size() >= 5; }, 30s)) << road.record_text();
    screen.pump(1500ms);
    int queued = 0;
    for (const auto& p : road.prompts()) queued += contains(p, "queued prompt") ? 1 : 0;
    EXPECT_EQ(queued, 1) << road.record_text();

    // 8. A slash command, once the queued prompt's answer is done.
    ASSERT_TRUE(screen.wait_until([&] { return !contains(screen.screen_text(), "to interrupt"); }, 30s))
        << screen.screen_text();
    screen.send("/help");
    ASSERT_TRUE(screen.wait_for_text("/help  Show help message")) << screen.screen_text();
    // Enter takes the highlighted command, and runs it once the line is complete.
    screen.send("\r");
    if (!screen.wait_for_text("/status", 2s)) screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("/status", 20s)) << screen.screen_text();

    // 9. Quit: the session is stopped and the terminal given back.
    road.quit();
    EXPECT_FALSE(road.sent("session/stop").empty());
}

// A one-reply conversation whose turn runs `steps` after its streamed text.
std::string steps_fixture(const std::string& text, const std::string& steps, int delay_ms) {
    return R"({"version": 1, "agent": {"chunkSize": 8, "chunkDelayMs": )" + std::to_string(delay_ms) +
           R"(, "replies": [{"text": ")" + text + R"(", "steps": )" + steps + "}]}}";
}

TEST(RoadE2e, TheAppServerDyingMidTurnKeepsTheComposerAndTheTerminal) {
    Road road(steps_fixture("Working on it, piece by piece, until the server goes away.",
                            R"([{"type": "wait", "ms": 300}, {"type": "exit", "status": 3}])", 20));
    auto& screen = road.screen();
    ASSERT_TRUE(road.wait_sent("config/read")) << road.record_text();
    screen.send("start\r");
    ASSERT_TRUE(screen.wait_for_text("Working on it", 20s)) << screen.screen_text();
    screen.send("my unsent words");
    ASSERT_TRUE(screen.wait_for_text("App server closed unexpectedly. Press Ctrl+C to exit.", 20s))
        << screen.screen_text();
    EXPECT_TRUE(contains(road.composer_row(), "my unsent words")) << screen.screen_text();
    screen.send("\x03");
    auto status = road.wait_exit();
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    const auto& out = screen.output();
    EXPECT_GT(out.rfind("\x1b[?1049l"), out.rfind("\x1b[?1049h"));
}

TEST(RoadE2e, ShrinkingTo20x8MidStreamAndBackRedrawsTheWholeFrame) {
    Road road(steps_fixture("Alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron "
                            "pi rho sigma tau upsilon phi chi psi omega. THE-END.",
                            "[]", 40),
              100, 30);
    auto& screen = road.screen();
    ASSERT_TRUE(road.wait_sent("config/read")) << road.record_text();
    screen.send("go\r");
    ASSERT_TRUE(screen.wait_for_text("Alpha beta", 20s)) << screen.screen_text();
    screen.resize(20, 8);
    screen.pump(400ms);
    screen.resize(100, 30);
    ASSERT_TRUE(screen.wait_for_text("THE-END.", 20s)) << screen.screen_text();
    screen.pump(300ms);
    // Whole again: the answer from its start, the composer and no leftovers of the narrow frame.
    EXPECT_TRUE(contains(screen.screen_text(), "Alpha beta gamma delta epsilon")) << screen.screen_text();
    EXPECT_TRUE(contains(screen.screen_text(), "> go")) << screen.screen_text();
    EXPECT_FALSE(road.composer_row().empty()) << screen.screen_text();
    road.quit();
}

TEST(RoadE2e, TypingThroughABurstOfTenThousandNotificationsLosesNoKey) {
    const std::string steps = R"([
      {"type": "notify", "method": "history/entryAdded", "params": {"entry": {"id": "burst", "type": "message",
        "role": "assistant", "generationStatus": "in_progress", "content": [{"type": "text", "text": "burst:"}]}}},
      {"type": "repeat", "count": 10000, "actions": [{"type": "notify", "method": "history/entryUpdated",
        "params": {"sessionId": "replay-session-1", "entryId": "burst",
                   "patch": [{"op": "append", "path": "/content/0/text", "value": "."}]}}]},
      {"type": "notify", "method": "history/entryUpdated", "params": {"entryId": "burst", "patch": [
        {"op": "append", "path": "/content/0/text", "value": " BURST-DONE"},
        {"op": "replace", "path": "/generationStatus", "value": "completed"}]}}])";
    Road road(steps_fixture("Here comes a burst.", steps, 0));
    auto& screen = road.screen();
    ASSERT_TRUE(road.wait_sent("config/read")) << road.record_text();
    screen.send("burst\r");
    ASSERT_TRUE(screen.wait_for_text("burst:", 20s)) << screen.screen_text();
    const std::string typed = "the quick brown fox jumps over the lazy dog";
    for (char c : typed) {
        screen.send(std::string(1, c));
        screen.pump(5ms);
    }
    ASSERT_TRUE(screen.wait_for_text("BURST-DONE", 60s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_until([&] { return contains(road.composer_row(), typed); }, 20s)) << screen.screen_text();
    road.quit();
}

}  // namespace
