// A broken answer is continued by the front end itself: when a turn ends with
// "incomplete_stream", an injected "turn/start" carries the continuation prompt,
// and the continuation's text lands in the interrupted message, so the screen
// shows one answer.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/pty_screen.hpp"
#include "e2e/harness/replay_env.hpp"
#include "e2e/harness/replay_record.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The first answer breaks off in the middle of a word; the second one (the
// answer to the continuation) finishes it.
constexpr const char* kFixture = R"({
  "version": 1,
  "agent": {"chunkSize": 6, "chunkDelayMs": 20, "replies": [
    {"text": "The first half of the answer stops mid", "status": "failed", "stopReason": "error",
     "error": {"code": "incomplete_stream", "message": "the model stream ended early"}},
    "word, and the second half ends it: END-MERGED."
  ]}
})";

constexpr const char* kContinuation =
    "<qarv_warning>The previous model stream ended before reaching its end. Continue the response exactly where it "
    "stopped without repeating text already produced. If no response text was produced, answer the pending user "
    "request normally.</qarv_warning>";

class Submission {
public:
    Submission() : screen_(110, 30) {
        auto home = scratch_.path() / "home";
        std::filesystem::create_directories(home);
        scratch_.write("home/cache.toml", "seen_whats_new_version = \"2.26.0\"\n");
        record_ = scratch_.path() / "record.jsonl";
        auto fixture = scratch_.write("server.json", kFixture);
        if (::chdir(scratch_.path().c_str()) != 0) ADD_FAILURE() << "cannot enter the scratch folder";
        auto env = qarv::test::replay_env(home, fixture);
        env.emplace_back("QARV_REPLAY_RECORD", record_.native());
        env.emplace_back("QARV_TEST_DISABLE_KEYRING", "1");
        screen_.spawn({QARV_BIN}, env);
    }
    ~Submission() {
        ::kill(screen_.pid(), SIGTERM);
        (void)screen_.wait_exit(15s);
    }

    qarv::test::PtyScreen& screen() { return screen_; }
    std::vector<Json> sent(const std::string& method) const { return qarv::test::sent_params(record_, method); }
    bool wait_sent(const std::string& method) {
        return screen_.wait_until([&] { return !sent(method).empty(); }, 20s);
    }
    std::string record_text() const {
        std::ifstream in(record_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    qarv::test::ScratchDir scratch_;
    std::filesystem::path record_;
    qarv::test::PtyScreen screen_;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(SubmissionE2e, BrokenStreamIsContinuedIntoTheSameAnswer) {
    Submission run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << run.record_text();
    screen.send("explain it\r");

    // The continuation goes out by itself, injected, with the fixed prompt.
    ASSERT_TRUE(run.wait_sent("turn/start")) << run.record_text();
    const Json start = run.sent("turn/start").front();
    EXPECT_EQ(start.value("sessionId", ""), "replay-session-1") << start.dump();
    EXPECT_EQ(start["message"], Json::array({Json{{"type", "text"}, {"text", kContinuation}}})) << start.dump();
    EXPECT_EQ(start["injected"], true) << start.dump();
    ASSERT_TRUE(start["clientUserMessageId"].is_string()) << start.dump();
    EXPECT_EQ(start["clientUserMessageId"].get<std::string>().rfind("rs-", 0), 0u) << start.dump();
    EXPECT_EQ(start["idempotencyKey"], start["clientUserMessageId"]) << start.dump();

    // One answer: the second half runs on from where the first stopped.
    ASSERT_TRUE(screen.wait_for_text("END-MERGED.", 30s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("stops midword, and the second half", 10s)) << screen.screen_text();
    const std::string text = screen.screen_text();
    EXPECT_EQ(occurrences(text, "The first half of the answer"), 1u) << text;
    EXPECT_EQ(text.find("qarv_warning"), std::string::npos) << text;
    EXPECT_EQ(text.find("/retry"), std::string::npos) << text;
    EXPECT_EQ(run.sent("turn/start").size(), 1u) << run.record_text();
}

}  // namespace
