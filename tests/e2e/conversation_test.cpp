// The conversation road from the keyboard: a typed prompt goes out on Enter
// and the agent's answer streams in; Esc stops a running answer; two quick
// Escapes empty the composer; Ctrl+C clears, then asks, then quits cleanly.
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

// A short answer first, then one long enough to be stopped halfway.
constexpr const char* kConversationFixture = R"({
  "version": 1,
  "agent": {"chunkSize": 8, "chunkDelayMs": 30, "replies": [
    "Hello from the **replay agent**.",
    "This answer is long on purpose. It keeps on streaming, piece after piece, so that there is time to stop it before it ends. It goes on and on and on and on and on and on and on and on and on and on and on and on and on, and it only ends here: THE-END."
  ]}
})";

class Conversation {
public:
    Conversation() : session_({.fixture = kConversationFixture}) {}

    qarv::test::PtyScreen& screen() { return session_.screen(); }

    bool sent(const std::string& method) const { return session_.sent(method); }
    // What the replay recorded, for failure messages.
    std::string record_text() const { return session_.record_text(); }
    // The composer's row: the one that starts with the prompt marker below the transcript.
    std::string composer_row() const {
        const auto& screen = session_.screen();
        for (int r = screen.rows() - 1; r >= 0; --r) {
            auto row = screen.row_text(r);
            if (row.rfind("> ", 0) == 0 || row == ">") return row;
        }
        return {};
    }
    std::optional<int> wait_exit() { return session_.wait_exit(); }

private:
    qarv::test::QarvSession session_;
};

TEST(ConversationE2e, PromptOnEnterStreamsTheAnswerAndEscStopsTheNext) {
    Conversation run;
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Type /help", 20s)) << screen.screen_text();
    screen.send("Hello there");
    ASSERT_TRUE(screen.wait_for_text("Hello there")) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Hello from the replay agent.", 20s)) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("> Hello there")) << screen.screen_text();
    EXPECT_TRUE(run.sent("session/turn/enqueue") || run.sent("turn/start"));

    screen.send("Go on\r");
    ASSERT_TRUE(screen.wait_for_text("long on purpose", 20s)) << screen.screen_text();
    screen.send("\x1b");
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("turn/interrupt"); }, 10s)) << screen.screen_text();
    screen.pump(1500ms);
    EXPECT_EQ(screen.screen_text().find("THE-END"), std::string::npos) << screen.screen_text();
}

TEST(ConversationE2e, TwoEscapesEmptyTheComposerAndCtrlCQuitsOnTheThirdPress) {
    Conversation run;
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text("Type /help", 20s)) << screen.screen_text();
    screen.send("abc");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row().find("abc") != std::string::npos; }))
        << screen.screen_text();
    // A loaded machine may hold one press back past the 200 ms window; a lone
    // Escape never clears, so a few tries still prove the pair does.
    bool cleared = false;
    for (int attempt = 0; attempt < 3 && !cleared; ++attempt) {
        screen.send("\x1b");
        std::this_thread::sleep_for(60ms);
        screen.send("\x1b");
        cleared = screen.wait_until([&] { return run.composer_row().find("abc") == std::string::npos; }, 2s);
    }
    ASSERT_TRUE(cleared) << screen.screen_text();

    // The composer works before the session has started; a quit then has no
    // session to stop, so wait for the reads that follow the start.
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("config/read"); }, 20s)) << run.record_text();
    screen.send("abc");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row().find("abc") != std::string::npos; }));
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row().find("abc") == std::string::npos; }))
        << screen.screen_text();
    EXPECT_EQ(screen.screen_text().find("again to quit"), std::string::npos);
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("Press Ctrl+C again to quit")) << screen.screen_text();
    screen.send("\x03");
    // On a failure, the end of what qarv wrote shows why it ended (an error is printed on leaving).
    const auto status = run.wait_exit();
    const std::string& out = screen.output();
    EXPECT_EQ(status, 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_TRUE(run.sent("session/stop")) << run.record_text();
}

}  // namespace
