// Submission and slash commands from the keyboard: a prompt goes out as one
// prepared, enqueued item; "!" runs its command as typed; "/help" works while a
// turn streams; "/clear" with a seed prompt clears, then sends the seed;
// "/compact" settles; "/stress" fills the transcript; "/model" waits for the
// running turn.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Answers slow enough to type over; the commands the built-in agent lacks.
constexpr const char* kCommandsFixture = R"({
  "version": 1,
  "replies": [
    {"method": "session/shellCommand", "result": {}},
    {"method": "session/history/clear", "result": {"state": {"eventId": 1,
      "session": {"id": "replay-session-2", "cwd": "/", "tokenUsage": {"inputTokens": 0, "outputTokens": 0, "totalTokens": 0}},
      "history": [], "turns": [], "turnQueue": {"paused": false, "items": []}, "childSessions": []}}},
    {"method": "session/compact", "result": {"state": {"eventId": 1,
      "session": {"id": "replay-session-1", "cwd": "/", "tokenUsage": {"inputTokens": 0, "outputTokens": 0, "totalTokens": 0}},
      "history": [], "turns": [], "turnQueue": {"paused": false, "items": []}, "childSessions": []}}}
  ],
  "agent": {"chunkSize": 6, "chunkDelayMs": 40, "replies": [
    "First answer, streamed slowly enough that a slash command can run meanwhile. It ends here: END-ONE.",
    "Second answer. END-TWO."
  ]}
})";

// One answer whose turn stays open after its text, so the session is busy for
// as long as the test needs.
constexpr const char* kHeldTurnFixture = R"({
  "version": 1,
  "agent": {"replies": [{"text": "The answer is written; the turn is still open.",
                         "steps": [{"type": "wait", "ms": 120000}]}]}
})";

class Commands {
public:
    explicit Commands(const char* fixture_text = kCommandsFixture)
        : session_({.fixture = fixture_text, .cols = 110, .rows = 34}) {}

    qarv::test::PtyScreen& screen() { return session_.screen(); }
    std::vector<Json> sent(const std::string& method) const { return session_.sent_params(method); }
    bool wait_sent(const std::string& method, std::size_t count = 1) { return session_.wait_sent(method, count); }
    // The methods recorded, in order.
    std::vector<std::string> methods() const { return session_.methods(); }
    std::string record_text() const { return session_.record_text(); }
    // Whether a row of the screen reads exactly `text`.
    bool has_row(const std::string& text) const {
        for (int r = 0; r < session_.screen().rows(); ++r)
            if (session_.screen().row_text(r) == text) return true;
        return false;
    }

private:
    qarv::test::QarvSession session_;
};

std::size_t index_of(const std::vector<std::string>& list, const std::string& item, std::size_t from = 0) {
    for (std::size_t i = from; i < list.size(); ++i)
        if (list[i] == item) return i;
    return list.size();
}

TEST(CommandsE2e, PromptShellAndHelpDuringATurn) {
    Commands run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << run.record_text();

    // One prompt: prepared, then enqueued as one item with its own id.
    screen.send("hello\r");
    ASSERT_TRUE(run.wait_sent("session/turn/enqueue")) << run.record_text();
    ASSERT_EQ(run.sent("workspace/prompt/prepare").size(), 1u) << run.record_text();
    const auto enqueue = run.sent("session/turn/enqueue");
    ASSERT_EQ(enqueue.size(), 1u);
    ASSERT_EQ(enqueue[0]["entries"].size(), 1u) << enqueue[0].dump();
    EXPECT_EQ(enqueue[0]["entries"][0].value("entryId", "").rfind("rs-", 0), 0u) << enqueue[0].dump();
    ASSERT_TRUE(screen.wait_for_text("First answer", 20s)) << screen.screen_text();

    // While it streams, /help still runs.
    screen.send("/help\r");
    if (!screen.wait_for_text("/status", 3s)) screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("/status", 20s)) << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("END-ONE"), std::string::npos) << "the turn ended before /help ran";
    // The answer goes on to its end behind the help text.
    ASSERT_TRUE(screen.wait_until([&] { return screen.screen_text().find("to interrupt") == std::string::npos; }, 30s))
        << screen.screen_text();

    // A shell command keeps its spacing.
    screen.send("!  ls\r");
    ASSERT_TRUE(run.wait_sent("session/shellCommand")) << run.record_text();
    EXPECT_EQ(run.sent("session/shellCommand")[0].value("command", ""), "  ls") << run.record_text();
}

TEST(CommandsE2e, RenameAloneShowsItsUsageWithThePlaceholder) {
    Commands run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << run.record_text();
    screen.send("/rename\r");
    if (!screen.wait_for_text("Usage: /rename", 3s)) screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Usage: /rename <title>", 20s)) << screen.screen_text();
    EXPECT_TRUE(run.sent("session/rename").empty()) << run.record_text();
}

TEST(CommandsE2e, ClearWithASeedThenCompactThenStress) {
    Commands run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << run.record_text();
    screen.send("hello\r");
    ASSERT_TRUE(screen.wait_for_text("END-ONE", 30s)) << screen.screen_text();

    // /clear: the resumability probe, the clear, then the seed prompt on the new session.
    screen.send("/clear fix it\r");
    if (!run.wait_sent("session/history/clear")) {
        screen.send("\r");
        ASSERT_TRUE(run.wait_sent("session/history/clear")) << run.record_text();
    }
    ASSERT_TRUE(run.wait_sent("session/turn/enqueue", 2)) << run.record_text();
    {
        const auto m = run.methods();
        const auto clear = index_of(m, "session/history/clear");
        const auto prepare = index_of(m, "workspace/prompt/prepare", clear);
        const auto enqueue = index_of(m, "session/turn/enqueue", clear);
        EXPECT_LT(clear, m.size());
        EXPECT_LT(prepare, enqueue) << run.record_text();
        EXPECT_LT(enqueue, m.size());
        const auto seeded = run.sent("session/turn/enqueue").back();
        EXPECT_EQ(seeded.value("sessionId", ""), "replay-session-2") << seeded.dump();
        EXPECT_NE(seeded.dump().find("fix it"), std::string::npos) << seeded.dump();
    }
    ASSERT_TRUE(screen.wait_for_text("END-TWO", 30s)) << screen.screen_text();

    // /compact settles.
    screen.send("/compact\r");
    if (!run.wait_sent("session/compact")) screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Compaction completed.", 20s)) << screen.screen_text();

    // /stress fills the transcript.
    screen.send("/stress 200\r");
    if (!screen.wait_until([&] { return screen.screen_text().find("Compaction completed.") == std::string::npos; }, 3s))
        screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return screen.screen_text().find("Compaction completed.") == std::string::npos; },
                                  20s))
        << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("connector_", 20s)) << screen.screen_text();
    screen.send("\x03");
}

TEST(CommandsE2e, ModelIsRefusedWhileATurnRuns) {
    Commands run(kHeldTurnFixture);
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << run.record_text();
    screen.send("hello\r");
    ASSERT_TRUE(screen.wait_for_text("the turn is still open.", 20s)) << screen.screen_text();

    // "/model" is no side-channel command: while busy it stays in the composer
    // (its "/" shown as the mode) with the busy hint. Enter once the popup offers it.
    screen.send("/model");
    ASSERT_TRUE(screen.wait_for_text("/model  Select active model", 20s)) << screen.screen_text();
    screen.send("\r");
    // The toast is narrower than the screen: its text wraps.
    ASSERT_TRUE(screen.wait_for_text("Slash commands cannot be queued \u2014 wait for the current", 20s))
        << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("job to finish.", 5s)) << screen.screen_text();
    EXPECT_TRUE(run.has_row("/ model")) << screen.screen_text();
    EXPECT_TRUE(run.sent("turn/interrupt").empty()) << run.record_text();
}

TEST(CommandsE2e, CtrlCStopsAStressRunAndDoesNothingElse) {
    Commands run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << run.record_text();
    // 10,000 entries take at least a second at one per 100 us: long enough to stop the run.
    screen.send("/stress 10000");
    ASSERT_TRUE(screen.wait_until([&] { return run.has_row("/ stress 10000"); }, 20s)) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("connector_", 20s)) << screen.screen_text();

    // The first Ctrl+C only stops the run: the composer keeps its text, and the
    // second one clears it (without the stop it would clear, then ask to quit).
    screen.send("keep me");
    ASSERT_TRUE(screen.wait_until([&] { return run.has_row("> keep me"); }, 20s)) << screen.screen_text();
    screen.send("\x03");
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_until([&] { return run.has_row(">"); }, 20s)) << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("again to quit"), std::string::npos) << screen.screen_text();

    // No more entries arrive: a line added now stays at the bottom.
    screen.send("!\r");
    ASSERT_TRUE(screen.wait_for_text("No command provided after '!'", 20s)) << screen.screen_text();
    EXPECT_FALSE(screen.wait_until(
        [&] { return screen.screen_text().find("No command provided after '!'") == std::string::npos; }, 2s))
        << screen.screen_text();
}

}  // namespace
