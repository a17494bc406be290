/*
 * Drives the retry feature the way a session does: notifications for history entries and failed
 * turns go through the event handler, and /retry goes through command dispatch. A failed turn
 * either leads to an automatic continuation, visible as another turn/start request, or leaves an
 * offer that /retry can take up. The assistant message that follows a retry is merged with the
 * message that was cut off. The tests depend on that order: message, failure, retry, accepted
 * request, next message.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/retry.hpp"
#include "commands/retry_prompt.hpp"
#include "event_loop/event_handler.hpp"
#include "support/fakes.hpp"
#include "event_loop/view.hpp"

namespace qarv::commands::retry {
namespace {

using testing::Fakes;
using testing::Json;

// The size check below pins this text at 220 bytes, so an edit to the wording has to change both
// places.
const std::string kBase =
    "The previous model stream ended before reaching its end. Continue the response exactly where it stopped without "
    "repeating text already produced. If no response text was produced, answer the pending user request normally.";

// Blank instructions count as none and add nothing. Others are trimmed, so " go on\n" becomes "go
// on", and stay inside the closing tag.
TEST(RetryPrompt, Bytes) {
    EXPECT_EQ(kBase.size(), 220u);
    EXPECT_EQ(retry_prompt::build_retry_prompt(""), "<qarv_warning>" + kBase + "</qarv_warning>");
    EXPECT_EQ(retry_prompt::build_retry_prompt("   "), "<qarv_warning>" + kBase + "</qarv_warning>");
    EXPECT_EQ(retry_prompt::build_retry_prompt(" go on\n"),
              "<qarv_warning>" + kBase +
                  "\n\nFollow these additional instructions from the user while continuing:\ngo on</qarv_warning>");
}

// Adds shorthands for the notifications a turn produces on top of the fake application and client.
struct Session : Fakes {
    void note(const std::string& method, Json params) {
        // The parameters are taken by value, so the session id is added to this call's own copy.
        params["sessionId"] = "s-1";
        event_handler::apply_notification(app, *client, server::process::Notification{method, std::move(params)});
    }
    void assistant(const std::string& id, const std::string& text) {
        note("history/entryAdded",
             Json{{"entry", {{"id", id}, {"type", "message"}, {"role", "assistant"},
                             {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}});
    }
    void failed(const char* code) {
        note("turn/completed", Json{{"turn", {{"id", "t"}, {"status", "failed"}, {"error", {{"code", code}, {"message", "cut"}}}}}});
    }
    // The injected turn starts were sent; each is answered and its event applied.
    std::size_t injected() {
        // Counts over everything sent since the fixture was built, so the tests compare running
        // totals and not the requests of one step.
        std::size_t n = 0;
        for (const auto& r : sent())
            if (r.method == "turn/start") ++n;
        return n;
    }
    void accept() {
        reply("turn/start", Json::object());
        // No event loop consumes these events, so their guards are released by hand to end the
        // in-flight work.
        for (auto& ev : take_events()) ev.guard.release();
    }
    void retry_command(const std::string& line) {
        dispatch::run_command(app, *client, loaded, "/retry", line);
    }
};

// The automatic budget is two: failures one and two each send a turn/start, and the third ends the
// busy state and shows the offer. A manual /retry puts the count back to 0, so a later cut stream
// has the full budget again.
TEST(Retry, IncompleteStreamContinuesTwiceThenOffers) {
    Session s;
    // Busy is set by hand because no notification of a started turn is fed in.
    s.app.set_status(app::Status::busy(app::Clock::now()));
    s.assistant("m-1", "part one");
    s.failed("incomplete_stream");
    EXPECT_EQ(s.injected(), 1u);
    EXPECT_EQ(s.last("turn/start")->params["message"][0]["text"], "<qarv_warning>" + kBase + "</qarv_warning>");
    EXPECT_TRUE(s.app.session.status.is_busy());
    EXPECT_EQ(s.app.view->loading.label(), "Retrying");
    s.accept();
    s.failed("incomplete_stream");
    EXPECT_EQ(s.injected(), 2u);
    s.accept();
    s.failed("incomplete_stream");
    EXPECT_EQ(s.injected(), 2u) << "a third failure is not continued";
    EXPECT_FALSE(s.app.session.status.is_busy());
    ASSERT_TRUE(s.app.retry.presentation);
    EXPECT_TRUE(s.app.session.last_turn_retryable);
    EXPECT_EQ(s.roles().back(), "command_error");

    // The doubled space and the trailing one are trimmed, which is why the prompt is expected to
    // end in a line feed and "tighter" right before the closing tag.
    s.retry_command("/retry  tighter ");
    EXPECT_EQ(s.injected(), 3u);
    EXPECT_EQ(s.app.retry.auto_continue_count, 0u) << "/retry resets the count";
    EXPECT_NE(s.last("turn/start")->params["message"][0]["text"].get<std::string>().find("\ntighter</qarv_warning>"),
              std::string::npos);
}

// After a rate_limit failure the user asks for the retry. The error entry and the command echo
// must leave the transcript, otherwise they would stand between the two halves of one answer.
TEST(Retry, ContinuationMergesAndASecondRetryContinuesTheSameMessage) {
    Session s;
    s.app.set_status(app::Status::busy(app::Clock::now()));
    s.assistant("m-1", "first half");
    s.failed("rate_limit");
    const std::size_t error_and_message = s.app.view->transcript.size();
    // One assistant message and one error entry.
    EXPECT_EQ(error_and_message, 2u);
    s.retry_command("/retry");
    s.accept();
    s.assistant("m-2", " second half");
    // Merging does not remove the entry: "m-2" still counts in the transcript, so two assistant
    // roles are expected.
    EXPECT_TRUE(s.app.view->transcript.is_merged("m-2"));
    EXPECT_EQ(s.roles(), std::vector<std::string>({"assistant", "assistant"})) << "error and echo are gone";
    ASSERT_TRUE(s.app.retry_continuation);
    EXPECT_EQ(s.app.retry.tracked_assistant_id, "m-1") << "the tracked id stays the first message";

    // A retry of a retry must not chain. The target stays "m-1" and only the continuation moves
    // on, from "m-2" to "m-3".
    s.failed("rate_limit");
    s.retry_command("/retry");
    s.accept();
    s.assistant("m-3", " third");
    ASSERT_TRUE(s.app.retry_continuation);
    EXPECT_EQ(s.app.retry_continuation->target_id, "m-1");
    EXPECT_EQ(s.app.retry_continuation->continuation_id, "m-3");
}

// The offer belongs to the last failed turn, so a new user entry ends it. From then on /retry has
// nothing to act on and sends no request.
TEST(Retry, OfferWithdrawnByAUserMessage) {
    Session s;
    s.assistant("m-1", "x");
    s.failed("backend_error");
    ASSERT_TRUE(s.app.retry.presentation);
    s.note("history/entryAdded", Json{{"entry", {{"id", "u-1"}, {"type", "message"}, {"role", "user"}}}});
    EXPECT_FALSE(s.app.retry.presentation);
    s.retry_command("/retry");
    EXPECT_EQ(s.injected(), 0u) << "/retry then does nothing";
}

TEST(Retry, SnapshotsKeepOrDropTheMerge) {
    for (bool live : {true, false}) {
        SCOPED_TRACE(live);
        Session s;
        s.assistant("m-1", "a");
        s.assistant("m-2", "b");
        // Continuation and offer are put in place directly, without a failed turn, so that only
        // the reconcile step is tested. With live true both survive and "m-2" is merged; with live
        // false both are cleared.
        s.app.retry_continuation = retry_continuation::Continuation{"m-1", "m-2", Json::array()};
        s.app.retry.presentation = RetryPresentation{};
        retry_continuation::reconcile_snapshot(s.app.retry_continuation, s.app.retry.presentation,
                                               s.app.view->transcript, live);
        EXPECT_EQ(s.app.retry_continuation.has_value(), live);
        EXPECT_EQ(s.app.retry.presentation.has_value(), live);
        if (live) {
            EXPECT_TRUE(s.app.view->transcript.is_merged("m-2"));
        }
    }
}

}  // namespace
}  // namespace qarv::commands::retry
