#include "observability/telemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "event_loop/app.hpp"
#include "event_loop/event_loop.hpp"
#include "observability/logging.hpp"
#include "support/replay_client.hpp"

namespace qarv::telemetry {
namespace {

using namespace std::chrono_literals;

struct Queue {
    app::App app;
    rt::Receiver<TelemetryEvent> rx;
    Queue() {
        auto [tx, r] = rt::channel<TelemetryEvent>(64);
        app.telemetry_tx = std::move(tx);
        rx = std::move(r);
    }
    std::vector<TelemetryEvent> drain() {
        std::vector<TelemetryEvent> out;
        while (auto ev = rx.try_recv()) out.push_back(std::move(*ev));
        return out;
    }
};

TEST(Telemetry, TheSixtyFifthEventIsDroppedWithAWarningNamingIt) {
    Queue q;
    observability::logging::Capture capture;
    for (int i = 0; i < 64; ++i) enqueue(q.app, "qarv.filler", Properties{});
    EXPECT_TRUE(capture.records().empty());
    enqueue(q.app, "qarv.user_copied_text", Properties{});
    const auto lines = capture.records("qarv_rs::telemetry");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, observability::Level::Warn);
    EXPECT_EQ(lines[0].body, "telemetry queue full; dropping event name=\"qarv.user_copied_text\"");
    EXPECT_EQ(q.drain().size(), 64u);

    // No sending end: dropped without a word.
    enqueue(std::optional<Sender>{}, "qarv.x", Properties{});
    EXPECT_EQ(capture.records("qarv_rs::telemetry").size(), 1u);
}

TEST(Telemetry, BuildersRecordLengthsAndNamesNeverText) {
    Queue q;
    user_copied_text(q.app, "héllo");
    slash_command_used(q.app, "//loop", "builtin");
    voice_mode_toggled(q.app, true);
    user_cancelled_action(q.app, "cancel_question");
    const auto events = q.drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "qarv.user_copied_text");
    EXPECT_EQ(Json(events[0].properties).dump(), R"({"text_length":5})");
    EXPECT_EQ(Json(events[1].properties).dump(), R"({"command":"loop","command_type":"builtin"})");
    EXPECT_EQ(Json(events[2].properties).dump(), R"({"enabled":true})");
    EXPECT_EQ(Json(events[3].properties).dump(), R"({"action":"cancel_question"})");
}

TEST(Telemetry, MentionPropertiesNeedAPositiveIntegerCount) {
    struct Case {
        const char* stats;  // nullptr: no statistics at all
        const char* props;  // nullptr: no event
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {R"({"count":0})", nullptr},
        {R"({"count":-1})", nullptr},
        {R"({"count":1.5})", nullptr},
        {R"({"contextTypes":["file"]})", nullptr},
        {R"("three")", nullptr},
        {R"({"count":2})",
         R"({"context_types":null,"file_extensions":null,"message_id":"m-1","nb_mentions":2})"},
        {R"({"count":1,"contextTypes":["file"],"fileExtensions":{}})",
         R"({"context_types":["file"],"file_extensions":null,"message_id":"m-1","nb_mentions":1})"},
        {R"({"count":1,"fileExtensions":[".rs"]})",
         R"({"context_types":null,"file_extensions":null,"message_id":"m-1","nb_mentions":1})"},
        {R"({"count":3,"fileExtensions":{".rs":2,".md":1}})",
         R"({"context_types":null,"file_extensions":{".rs":2,".md":1},"message_id":"m-1","nb_mentions":3})"},
    };
    for (const auto& c : cases) {
        std::optional<Json> stats;
        if (c.stats) stats = Json::parse(c.stats);
        const auto props = mention_properties(stats, "m-1");
        if (!c.props) {
            EXPECT_FALSE(props) << (c.stats ? c.stats : "none");
            continue;
        }
        ASSERT_TRUE(props) << c.stats;
        EXPECT_EQ(Json(*props).dump(), c.props);
    }
    Queue q;
    at_mention_inserted(q.app.telemetry_tx, Json::parse(R"({"count":0})"), "m-1");
    record_mentions(q.app.telemetry_tx, Json::parse(R"({"count":1})"), "m-2");
    const auto events = q.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "qarv.at_mention_inserted");
}

TEST(Telemetry, PropertiesLeaveInKeyOrder) {
    TelemetryEvent event{"qarv.x", bmap(Json::parse(R"({"b":1,"a":{"z":1,"y":2},"B":true})"))};
    EXPECT_EQ(record_params("s-1", event).dump(),
              R"({"sessionId":"s-1","name":"qarv.x","properties":{"B":true,"a":{"z":1,"y":2},"b":1},)"
              R"("correlateLastRequest":false})");
    EXPECT_TRUE(bmap(Json::array({1})).empty());
}

class TelemetryDelivery : public server::process::testing::ReplayClientTest {
protected:
    // Ten events queued for the stop, the replay server answering each after `delay`.
    rt::Receiver<TelemetryEvent> queued(int count) {
        auto [tx, rx] = rt::channel<TelemetryEvent>(64);
        for (int i = 0; i < count; ++i) (void)tx.try_send(TelemetryEvent{"qarv.n" + std::to_string(i), {}});
        return std::move(rx);
    }
    Json fixture(int delay_ms, bool fail = false) {
        Json telemetry = fail ? Json{{"method", "telemetry/record"}, {"error", {{"code", -32000}, {"message", "nope"}}}}
                              : Json{{"method", "telemetry/record"}, {"result", Json::object()}, {"delayMs", delay_ms}};
        return Json{{"replies", Json::array({telemetry, Json{{"method", "session/stop"}, {"result", Json::object()}},
                                             Json{{"method", "ping"}, {"result", Json::object()}}})}};
    }
    std::vector<std::string> methods_recorded(const std::shared_ptr<server::process::Client>& client) {
        // A last round trip, so that everything before it is in the record.
        run([](std::shared_ptr<server::process::Client> c) -> asio::awaitable<int> {
            co_await c->request("ping", Json::object());
            co_return 0;
        }(client));
        std::vector<std::string> out;
        for (const auto& line : recorded()) {
            auto frame = Json::parse(line, nullptr, false);
            if (frame.is_object() && frame.contains("method")) out.push_back(frame["method"]);
        }
        return out;
    }
};

TEST_F(TelemetryDelivery, TheStopDeliversEverythingQueuedAtOnce) {
    auto s = start(fixture(500));
    auto rx = queued(10);
    const auto begin = std::chrono::steady_clock::now();
    run([](server::process::Client& c, rt::Receiver<TelemetryEvent>& r) -> asio::awaitable<int> {
        co_await flush(c, "s-1", r);
        co_return 0;
    }(*s.client, rx));
    // Sent one at a time, only two of them would fit in the second that flush allows.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    const auto methods = methods_recorded(s.client);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "telemetry/record"), 10);
}

TEST_F(TelemetryDelivery, SlowRepliesNeverHoldBackTheSessionStop) {
    // Replies far slower than the stop's own time limit: the stop never waits for them.
    auto s = start(fixture(6000));
    auto rx = queued(10);
    const auto begin = std::chrono::steady_clock::now();
    run([](server::process::Client& c, rt::Receiver<TelemetryEvent>& r) -> asio::awaitable<int> {
        co_await event_loop::stop_session(c, "s-1", r);
        co_return 0;
    }(*s.client, rx));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4500ms);
    const auto methods = methods_recorded(s.client);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "session/stop"), 1);
}

TEST_F(TelemetryDelivery, AFailedReplyIsOneDebugLine) {
    auto s = start(fixture(0, true));
    auto rx = queued(1);
    observability::logging::Capture capture;
    // A loaded machine may take longer than the exit's second to answer.
    run([](server::process::Client& c, rt::Receiver<TelemetryEvent>& r) -> asio::awaitable<int> {
        co_await flush(c, "s-1", r, 10s);
        co_return 0;
    }(*s.client, rx));
    const auto lines = capture.records("qarv_rs::telemetry");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, observability::Level::Debug);
    EXPECT_EQ(lines[0].body,
              "telemetry record failed error=\"telemetry/record failed: [-32000] nope\" name=\"qarv.n0\"");
}

}  // namespace
}  // namespace qarv::telemetry
