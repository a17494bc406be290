#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "observability/feedback.hpp"
#include "config/model_picker.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::feedback {
namespace {

using server::json::Json;

// The command fakes with the feedback channel connected.
struct FeedbackFakes : commands::testing::Fakes {
    FeedbackFakes() {
        auto [tx, rx] = rt::channel<Event>(2);
        app.feedback->events = std::move(tx);
        events_rx = std::move(rx);
    }
    // Applies every delivered event, as the loop does.
    void apply_all() {
        sent();
        while (auto ev = events_rx.try_recv()) apply_event(app, std::move(*ev));
    }
    std::size_t count(const std::string& method) {
        std::size_t n = 0;
        for (const auto& r : sent()) n += r.method == method;
        return n;
    }
    void question() {
        maybe_show(app, *client, std::string("s-1"));
        reply("feedback/shouldShow", Json{{"show", true}, {"snoozeDurationSeconds", 5400}});
        reply("feedback/record", nullptr);
        apply_all();
        ASSERT_EQ(app.feedback->message, Message::Question);
    }
    rt::Receiver<Event> events_rx;
};

tui::KeyEvent feedback_char(char32_t c, std::uint8_t mods = tui::mods::kNone) {
    return tui::KeyEvent{tui::KeyCode::ch(c), mods};
}

TEST(FeedbackBar, OneQuestionRequestAtATime) {
    FeedbackFakes f;
    maybe_show(f.app, *f.client, std::string("s-1"));
    maybe_show(f.app, *f.client, std::string("s-1"));
    EXPECT_EQ(f.count("feedback/shouldShow"), 1u);
    const auto* r = f.last("feedback/shouldShow");
    EXPECT_EQ(r->params, (Json{{"sessionId", "s-1"}, {"pendingUserMessages", 1}}));
    EXPECT_TRUE(f.app.feedback->request_pending);

    // An answer without "show" counts as "do not show" and clears the length.
    f.app.feedback->snooze_duration_seconds = 60;
    f.reply("feedback/shouldShow", Json::object());
    f.apply_all();
    EXPECT_FALSE(f.app.feedback->request_pending);
    EXPECT_EQ(f.app.feedback->message, Message::Hidden);
    EXPECT_FALSE(f.app.feedback->snooze_duration_seconds);
    EXPECT_EQ(f.count("feedback/record"), 0u);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
}

TEST(FeedbackBar, AnAnswerDuringTheThanksOnlyStoresItsLength) {
    FeedbackFakes f;
    f.app.feedback->message = Message::Thanks;
    f.app.feedback->request_pending = true;  // a request still in flight from before the rating
    apply_event(f.app, Event{{}, ShouldShow{7200, true}});
    EXPECT_EQ(f.app.feedback->message, Message::Thanks);
    EXPECT_EQ(f.app.feedback->snooze_duration_seconds, 7200u);
    EXPECT_FALSE(f.app.feedback->request_pending);
}

TEST(FeedbackBar, ARequestThatCannotBeWrittenCountsAsNo) {
    FeedbackFakes f;
    f.written = {};  // the writer is gone
    maybe_show(f.app, *f.client, std::string("s-1"));
    EXPECT_FALSE(f.app.feedback->request_pending);
    EXPECT_EQ(f.app.in_flight.count(), 0u);
    EXPECT_EQ(f.app.feedback->message, Message::Hidden);
}

TEST(FeedbackBar, KeysRateSnoozeOrHide) {
    {
        FeedbackFakes f;
        f.question();
        EXPECT_EQ(f.last("feedback/record")->params, (Json{{"sessionId", "s-1"}, {"action", "asked"}}));
        EXPECT_FALSE(handle_key(f.app, *f.client, feedback_char(U'1', tui::mods::kControl)));
        EXPECT_FALSE(handle_key(f.app, *f.client, feedback_char(U'0', tui::mods::kAlt)));
        EXPECT_EQ(f.app.feedback->message, Message::Question);
        EXPECT_FALSE(handle_key(f.app, *f.client, feedback_char(U'h')));  // goes on to the prompt
        EXPECT_EQ(f.app.feedback->message, Message::Hidden);
    }
    {
        FeedbackFakes f;
        f.app.model_picker->active_alias = "m1";
        f.app.startup_config->server_version = "9.9";
        f.question();
        EXPECT_TRUE(handle_key(f.app, *f.client, feedback_char(U'2')));
        EXPECT_EQ(f.app.feedback->message, Message::Thanks);
        ASSERT_TRUE(f.app.feedback->expires_at);
        const auto* t = f.last("telemetry/record");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->params, (Json{{"sessionId", "s-1"},
                                   {"name", "qarv.user_rating_feedback"},
                                   {"properties", {{"model", "m1"}, {"rating", 2}, {"version", "9.9"}}},
                                   {"correlateLastRequest", true}}));
        f.reply("telemetry/record", nullptr);
        EXPECT_EQ(f.last("feedback/record")->params, (Json{{"sessionId", "s-1"}, {"action", "given"}}));
        f.reply("feedback/record", nullptr);
        f.apply_all();
        EXPECT_EQ(f.app.in_flight.count(), 0u);
        hide_expired(f.app, *f.app.feedback->expires_at - std::chrono::milliseconds(1));
        EXPECT_EQ(f.app.feedback->message, Message::Thanks);
        hide_expired(f.app, *f.app.feedback->expires_at);
        EXPECT_EQ(f.app.feedback->message, Message::Hidden);
    }
    {
        FeedbackFakes f;
        f.question();
        EXPECT_TRUE(handle_key(f.app, *f.client, feedback_char(U'0')));
        EXPECT_EQ(f.app.feedback->message, Message::Snoozed);
        EXPECT_EQ(f.app.feedback->snooze_duration_seconds, 5400u);  // the bar's "90 minutes"
        EXPECT_EQ(f.count("telemetry/record"), 0u);
        EXPECT_EQ(f.last("feedback/record")->params, (Json{{"sessionId", "s-1"}, {"action", "snoozed"}}));
        f.reply("feedback/record", nullptr);
        f.apply_all();
        EXPECT_EQ(f.app.in_flight.count(), 0u);
        EXPECT_FALSE(handle_key(f.app, *f.client, feedback_char(U'1')));  // an ordinary key now
    }
}

}  // namespace
}  // namespace qarv::feedback
