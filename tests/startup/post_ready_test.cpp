/*
 * Checks what happens once a session is ready: readers pull a greeting, a plan title or a field
 * out of JSON, one step stores the results in the app, and a fetch queues them as a PostReady
 * event. The fetch runs against a replay client with canned replies for both reads, and its event
 * comes out of the channel whose sender was placed in the app. The last test shares one temporary
 * home across four fetches, so the cache file left by one decides whether the next may greet.
 */
#include "startup/post_ready.hpp"

#include <gtest/gtest.h>

#include "commands/event/event.hpp"
#include "event_loop/app.hpp"
#include "support/replay_client.hpp"
#include "support/temp_home.hpp"
#include "utils/greeting_cache.hpp"

namespace qarv::post_ready {
namespace {

using commands::event::AccountReads;
using server::json::Json;

TEST(PostReadyReaders, GreetingPlanTitleAndField) {
    const struct {
        const char* identity;
        std::optional<std::string> greeting;
    } greetings[] = {
        {R"({"firstName":"Ada"})", "Hello Ada, how can I help you?"},
        {R"({"firstName":" Ada "})", "Hello  Ada , how can I help you?"},
        {R"({"firstName":""})", std::nullopt},
        {R"({"firstName":7})", std::nullopt},
        {R"({"name":"Ada"})", std::nullopt},
        {"null", std::nullopt},
    };
    // The name goes in untrimmed, so " Ada " keeps both spaces in the expected text. An empty
    // name, a number, a missing key and a null identity give no greeting at all.
    for (const auto& c : greetings)
        EXPECT_EQ(greeting(AccountReads{Json::parse(c.identity), nullptr}), c.greeting) << c.identity;

    const struct {
        const char* account;
        std::optional<std::string> title;
    } titles[] = {
        {R"({"plan":{"title":"Team"}})", "Team"},
        {R"({"plan":{"title":3}})", std::nullopt},
        {R"({"plan":"Team"})", std::nullopt},
        {R"({})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : titles) EXPECT_EQ(plan_title(Json::parse(c.account)), c.title) << c.account;

    EXPECT_EQ(field(Json::parse(R"({"identity":{"a":1}})"), "identity"), Json::parse(R"({"a":1})"));
    // A missing key and a value that is no object both read as JSON null, so callers need no check
    // of their own.
    EXPECT_EQ(field(Json::parse(R"({"other":1})"), "identity"), Json(nullptr));
    EXPECT_EQ(field(Json::parse(R"([1])"), "identity"), Json(nullptr));
}

TEST(PostReadyApply, BannerAndReads) {
    app::App app;
    apply_event(app, "Hello Ada, how can I help you?",
                AccountReads{Json::parse(R"({"firstName":"Ada"})"), Json::parse(R"({"plan":{"title":"Pro"}})")});
    ASSERT_TRUE(app.account_reads);
    EXPECT_EQ(app.account, Json::parse(R"({"plan":{"title":"Pro"}})"));
}

class PostReadyFetch : public server::process::testing::ReplayClientTest {
protected:
    // Runs fetch against replies for both reads; the event it queued.
    commands::event::CommandEvent fetch_with(Json identity_reply, Json account_reply, bool show_greeting) {
        // Callers pass just the result or error; the method added here ties each reply to its
        // read.
        identity_reply["method"] = "identity/read";
        account_reply["method"] = "account/read";
        Json fixture = {{"version", 1}, {"replies", Json::array({identity_reply, account_reply})}};
        auto spawned = start(fixture);
        app::App app;
        app.executor = io.get_executor();
        app.session.id = "s-1";
        auto [tx, rx] = rt::channel<commands::event::CommandEvent>(4);
        app.commands->sender = tx;
        fetch(app, *spawned.client, show_greeting);
        // The count is held by the guard inside the event: 1 as soon as fetch returns, still held
        // while the event waits in the channel, and 0 once the guard is released.
        EXPECT_EQ(app.in_flight.count(), 1u);
        auto event = run([&]() -> asio::awaitable<std::optional<commands::event::CommandEvent>> {
            co_return co_await rx.recv();
        }());
        EXPECT_TRUE(event);
        event->guard.release();
        EXPECT_EQ(app.in_flight.count(), 0u);
        return std::move(*event);
    }
};

TEST_F(PostReadyFetch, GreetingOnceADayAndNoneWhenAReadFails) {
    test::TempHome home;
    const Json identity = {{"result", {{"identity", {{"firstName", "Ada"}}}}}};
    const Json account = {{"result", {{"account", {{"plan", {{"title", "Pro"}}}}}}}};
    using PostReady = commands::event::PostReady;

    // Turning the greeting off must not skip the reads, nor mark the day as greeted in the cache.
    auto off = fetch_with(identity, account, false);
    auto& no_greeting = std::get<PostReady>(off.payload);
    EXPECT_FALSE(no_greeting.greeting);
    ASSERT_TRUE(no_greeting.reads) << "the reads still run";
    EXPECT_EQ(plan_title(no_greeting.reads->account), std::optional<std::string>("Pro"));
    EXPECT_FALSE(std::filesystem::exists(home.file("cache.toml"))) << "the greeting cache is untouched";

    auto first = fetch_with(identity, account, true);
    EXPECT_EQ(std::get<PostReady>(first.payload).greeting, std::optional<std::string>("Hello Ada, how can I help you?"));
    auto second = fetch_with(identity, account, true);
    EXPECT_FALSE(std::get<PostReady>(second.payload).greeting) << "once a day";

    (void)std::filesystem::remove(home.file("cache.toml"));
    // The cache file is gone by now, so the missing greeting comes from the failed account read,
    // not from the daily limit. One failed read drops both results, even though the identity was
    // answered.
    auto failed = fetch_with(identity, Json{{"error", {{"code", -32000}, {"message", "no"}}}}, true);
    EXPECT_FALSE(std::get<PostReady>(failed.payload).reads);
    EXPECT_FALSE(std::get<PostReady>(failed.payload).greeting);
}

}  // namespace
}  // namespace qarv::post_ready
