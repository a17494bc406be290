// A broken answer is continued by the front end itself: when a turn ends with
// "incomplete_stream", an injected "turn/start" carries the continuation prompt,
// and the continuation's text lands in the interrupted message, so the screen
// shows one answer. The first prompt of a first run takes the What's new entry
// away, and a prompt recalled in a later run still names its pasted image.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The first answer breaks off in the middle of a word; the second one (the
// answer to the continuation) finishes it.
constexpr const char* kSubmissionFixture = R"({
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

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(SubmissionE2e, BrokenStreamIsContinuedIntoTheSameAnswer) {
    qarv::test::QarvSession run(kSubmissionFixture, {}, {}, 110, 30);
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << run.record_text();
    screen.send("explain it\r");

    // The continuation goes out by itself, injected, with the fixed prompt.
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("turn/start"); }, 20s)) << run.record_text();
    const Json start = run.sent_params("turn/start").front();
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
    EXPECT_EQ(run.sent_params("turn/start").size(), 1u) << run.record_text();
}

TEST(SubmissionE2e, FirstPromptOfAFirstRunRemovesWhatsNew) {
    qarv::test::ScratchDir fresh;  // a home that has never seen this version
    qarv::test::QarvSession run({.home = fresh.path()});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << run.record_text();
    ASSERT_TRUE(screen.wait_for_text("Background processes")) << screen.screen_text();
    screen.send("hello\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.prompt_sent(); }, 20s)) << run.record_text();
    EXPECT_TRUE(screen.wait_until([&] { return screen.screen_text().find("Background processes") == std::string::npos; }))
        << screen.screen_text();
}

TEST(SubmissionE2e, PromptRecalledInALaterRunSendsItsImagePath) {
    qarv::test::ScratchDir home;
    home.write("cache.toml", "seen_whats_new_version = \"2.26.0\"\n");
    {
        qarv::test::QarvSession first({.home = home.path()});
        auto& screen = first.screen();
        ASSERT_TRUE(first.wait_started()) << first.record_text();
        screen.send(qarv::test::bracketed("/tmp/shot.png"));
        ASSERT_TRUE(screen.wait_until([&] { return first.composer_row() == "> [Image #1]"; })) << screen.screen_text();
        screen.send("what is it\r");
        ASSERT_TRUE(screen.wait_until([&] { return first.prompt_sent(); }, 20s)) << first.record_text();
        ASSERT_TRUE(screen.wait_until(
            [&] { return qarv::test::read_file(home.path() / "qarvhistory").find("what is it") != std::string::npos; }))
            << qarv::test::read_file(home.path() / "qarvhistory");
    }
    qarv::test::QarvSession second({.home = home.path()});
    auto& screen = second.screen();
    ASSERT_TRUE(second.wait_started()) << second.record_text();
    screen.send("\x1b[A");  // Up: the newest prompt of the history
    ASSERT_TRUE(screen.wait_until([&] { return second.composer_row().find("what is it") != std::string::npos; }))
        << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return second.sent("workspace/prompt/prepare"); }, 20s)) << second.record_text();
    const Json prepare = second.sent_params("workspace/prompt/prepare").front();
    EXPECT_NE(prepare.value("message", "").find("@/tmp/shot.png"), std::string::npos) << prepare.dump();
    EXPECT_EQ(prepare.value("message", "").find("[Image #1]"), std::string::npos) << prepare.dump();
}

}  // namespace
