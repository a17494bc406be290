/*
 * Holds the client to a scripted server and checks what callers see: results, error texts, the ids
 * on the wire, log warnings and how a connection ends. A test hands `start` a JSON fixture whose
 * `replies` rules say, method by method, what is answered, delayed or withheld, and then drives
 * coroutines to their end with `run`. State shared with the connection, such as the pending table
 * and `server_closed`, is read after a request or the disconnect notification has been waited for,
 * so no test has to guess at timing. The last two tests go round the fixture and launch a program
 * by path, to check spawning itself.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <fstream>
#include <ostream>
#include <string_view>

#include "rt/race.hpp"
#include "rt/time.hpp"
#include "server/process.hpp"
#include "support/log_capture.hpp"
#include "support/replay_client.hpp"
#include "support/scratch.hpp"

namespace qarv::server::process::testing {
namespace {

// What `request` gives: the result's JSON, or the error's whole chain and, for a
// RequestError, the two predicates.
asio::awaitable<std::string> describe_request(std::shared_ptr<Client> client, std::string method) {
    std::string out;
    try {
        Json params = Json::object();
        Json result = co_await client->request(method, std::move(params));
        out = json::to_compact(result);
    } catch (const RequestError& e) {
        // This text gets no prefix, while any other Error gets "error: ", so an expected string
        // also tells which type was thrown: "late failed: app-server closed" is a RequestError,
        // "error: writer task gone" is not.
        out = e.full() + (e.failure().is_invalid_params() ? " invalid_params" : "") +
              (e.failure().is_not_found() ? " not_found" : "");
    } catch (const Error& e) {
        out = "error: " + e.full();
    }
    co_return out;
}

// Here the failure comes back as a value, so nothing is caught. Its text carries the code but not
// the method: "[x] both" where describe_request gives "m failed: [x] both".
asio::awaitable<std::string> describe_request_err(std::shared_ptr<Client> client, std::string method) {
    Json params = Json::object();
    Reply r = co_await client->request_err(method, std::move(params));
    co_return r ? json::to_compact(*r) : r.error().text();
}

using ClientTest = ReplayClientTest;

// Whole lines are compared, so the order of members and the lack of blanks count as well. The
// notification between the first two requests must not use up a number: the ids run 1, none, 2, 3.
TEST_F(ClientTest, RequestIdsCountFromOneAndNotificationsCarryNone) {
    auto s = start(Json::object());
    run(s.client->request("initialize", Json::object()));
    EXPECT_TRUE(s.client->notify("initialized", Json::object()));
    run(s.client->request("workspace/trust/status", Json::object()));
    run(s.client->request("session/ready/wait", Json{{"sessionId", "x"}}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{
                              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
                              R"({"jsonrpc":"2.0","method":"initialized","params":{}})",
                              R"({"jsonrpc":"2.0","id":2,"method":"workspace/trust/status","params":{}})",
                              R"({"jsonrpc":"2.0","id":3,"method":"session/ready/wait","params":{"sessionId":"x"}})",
                          }));
}

// One way for a connection to end, with the value `server_closed` must hold afterwards.
struct EndCase {
    const char* name;
    const char* how;  // "stop", "stop_within", "stop_err", "close", "crash"
    bool server_closed;
};

class ConnectionEndTest : public ReplayClientTest, public ::testing::WithParamInterface<EndCase> {};

// A stop of our own (session/stop sent with `request`, with or without a time
// limit, or close_stdin) makes the end
// expected; the same exit otherwise reports the server as gone.
TEST_P(ConnectionEndTest, ServerClosedTellsStopFromCrash) {
    const EndCase& c = GetParam();
    // For session/stop the reply goes out before the exit, so the request itself succeeds. For
    // crash the process exits without any reply, so that request can only fail.
    Json fixture = Json::parse(R"({"replies":[
        {"method":"session/stop","result":{},"then":[{"type":"exit"}]},
        {"method":"crash","noReply":true,"before":[{"type":"exit","status":3}]}]})");
    auto s = start(fixture);
    const std::string how = c.how;
    if (how == "stop") run(s.client->request("session/stop", Json::object()));
    if (how == "stop_within") run(s.client->request("session/stop", Json::object(), std::chrono::seconds(30)));
    // The message is the same session/stop, but request_err does not mark the end as expected, so
    // this case wants `server_closed` true.
    if (how == "stop_err") run(s.client->request_err("session/stop", Json::object()));
    if (how == "close") {
        // The second call must change nothing: the end still counts as our own.
        s.client->close_stdin();
        s.client->close_stdin();
    }
    if (how == "crash") run(s.client->request_err("crash", Json::object()));
    // Waiting for the notification comes first, because the flag is settled only once the
    // connection has ended.
    EXPECT_EQ(methods(run(until_disconnected(s.notifications))), "__server_disconnected");
    // The flag is published in every case, also where it stays false, so a watcher has to read the
    // value and not merely notice a change.
    EXPECT_TRUE(s.server_closed.has_changed());
    EXPECT_EQ(s.server_closed.borrow(), c.server_closed);
}

// The generator's text becomes part of the test's name, for which GoogleTest takes only letters,
// digits and underscores, and no two alike.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionEndTest,
                         ::testing::Values(EndCase{"stop_request", "stop", false},
                                           EndCase{"stop_request_within", "stop_within", false},
                                           EndCase{"stop_request_err", "stop_err", true},
                                           EndCase{"close_stdin_twice", "close", false},
                                           EndCase{"crash", "crash", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One reply rule and the two texts it must produce, since request and request_err word the same
// failure differently.
struct FailureCase {
    const char* name;
    const char* rule;  // the reply rule for method "m", as JSON
    const char* request;
    const char* request_err;
};

class FailureMappingTest : public ReplayClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureMappingTest, RequestAndRequestErr) {
    const FailureCase& c = GetParam();
    Json rule = Json::parse(c.rule);
    // The rules in the table leave the method out; it is filled in here for all of them.
    rule["method"] = "m";
    Json fixture{{"replies", Json::array({rule})}};
    {
        // Each call gets a fresh server and client, so its request has id 1. The rules that send a
        // raw message with "id":1 rely on that; a second request on the same client would have id
        // 2 and never match.
        auto s = start(fixture);
        EXPECT_EQ(run(describe_request(s.client, "m")), c.request);
    }
    {
        auto s = start(fixture);
        EXPECT_EQ(run(describe_request_err(s.client, "m")), c.request_err);
    }
}

// The number -32602 and the word "invalid_params" both count as invalid params, but the text
// "-32602" does not, although it prints the same "[-32602] bad". An error beside a result wins. A
// reply with nothing but an id is a null result, while one whose error cannot be decoded fails as
// invalid_response. When the connection ends, request leaves out the "[transport]" code that
// request_err shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMappingTest,
    ::testing::Values(
        FailureCase{"result", R"({"result":{"a":1}})", R"({"a":1})", R"({"a":1})"},
        FailureCase{"null_result", R"({"result":null})", "null", "null"},
        FailureCase{"reply_of_only_an_id", R"({"noReply":true,"then":[{"type":"send","message":{"jsonrpc":"2.0","id":1}}]})",
                    "null", "null"},
        FailureCase{"numeric_invalid_params", R"({"error":{"code":-32602,"message":"bad"}})",
                    "m failed: [-32602] bad invalid_params", "[-32602] bad"},
        FailureCase{"string_invalid_params", R"({"error":{"code":"invalid_params","message":"bad"}})",
                    "m failed: [invalid_params] bad invalid_params", "[invalid_params] bad"},
        FailureCase{"code_as_text_is_not_invalid_params", R"({"error":{"code":"-32602","message":"bad"}})",
                    "m failed: [-32602] bad", "[-32602] bad"},
        FailureCase{"not_found", R"({"error":{"code":"not_found","message":"gone"}})",
                    "m failed: [not_found] gone not_found", "[not_found] gone"},
        FailureCase{"result_and_error", R"({"result":{},"error":{"code":"x","message":"both"}})",
                    "m failed: [x] both", "[x] both"},
        FailureCase{"undecodable_reply", R"({"noReply":true,"then":[{"type":"send","message":{"id":1,"error":"bad"}}]})",
                    "m failed: [invalid_response] invalid response", "[invalid_response] invalid response"},
        FailureCase{"connection_ends", R"({"noReply":true,"then":[{"type":"exit"}]})",
                    "m failed: app-server closed", "[transport] app-server closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, PendingRequestsFailBeforeTheDisconnectNotification) {
    auto s = start(Json::parse(R"({"replies":[{"method":"slow","noReply":true},
        {"method":"crash","noReply":true,"before":[{"type":"exit","status":1}]}]})"));
    std::vector<ReplySlot> slots;
    // The rule for slow never replies, so these three slots are still open when the crash comes.
    // Dereferencing takes the slot out of a send that is expected to succeed.
    for (int i = 0; i < 3; ++i) slots.push_back(*s.client->send_now("slow", Json::object()));
    (void)s.client->send_now("crash", Json::object());
    // The loop stops as soon as the disconnect notification is in: the slots must
    // already hold their failures by then.
    EXPECT_EQ(methods(run(until_disconnected(s.notifications))), "__server_disconnected");
    for (auto& slot : slots) {
        // try_recv does not wait, so a slot filled only after the notification would fail here.
        // There are two layers: `got` says that something arrived, and `*got` is false because
        // what arrived is a failure.
        auto got = slot.try_recv();
        EXPECT_TRUE(got && !*got && got->error().kind() == RequestFailure::Kind::AppServerClosed);
    }
    // The crash request must be gone from the table too, although its slot was thrown away.
    EXPECT_EQ(s.client->connection()->pending.size(), 0u);
    // The reader has ended: a new request fails at once instead of waiting.
    EXPECT_EQ(run(describe_request(s.client, "late")), "late failed: app-server closed");
}

TEST_F(ClientTest, AfterTheWriterEndedSendsFailAtOnce) {
    auto s = start(Json::object());
    s.client->close_stdin();
    // The close has to take effect before the sends below, or they might still be accepted.
    run(until_disconnected(s.notifications));
    // One cause shows in three forms: notify returns the bare error, request throws an Error that
    // is not a RequestError, and request_err gives a failure with the code "send".
    auto sent = s.client->notify("x", Json::object());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().full(), "writer task gone");
    EXPECT_EQ(run(describe_request(s.client, "m")), "error: writer task gone");
    EXPECT_EQ(run(describe_request_err(s.client, "m")), "[send] writer task gone");
}

// A request given up by its time-out leaves nothing in the pending table.
TEST_F(ClientTest, RequestAbandonedByItsTimeOutLeavesNoPendingEntry) {
    auto s = start(Json::parse(R"({"replies":[{"method":"slow","noReply":true}]})"));
    // The client is a parameter and not a capture, so the coroutine's own frame keeps it alive;
    // captures would live only as long as the lambda object.
    auto timed_out = [](std::shared_ptr<Client> client) -> asio::awaitable<std::string> {
        // The two waits run one after the other, so both ways of asking are given up separately,
        // each after 50 ms.
        auto plain = co_await rt::timeout(std::chrono::milliseconds(50), client->request("slow", Json::object()));
        auto err = co_await rt::timeout(std::chrono::milliseconds(50), client->request_err("slow", Json::object()));
        co_return std::string(plain ? "answered" : "elapsed") + " " + (err ? "answered" : "elapsed");
    };
    EXPECT_EQ(run(timed_out(s.client)), "elapsed elapsed");
    // Nothing is awaited in between, so the entries must be gone by the time the abandoned
    // requests are.
    EXPECT_EQ(s.client->connection()->pending.size(), 0u);
}

// One reply rule set against a time limit, with the text the caller gets and the warning the log
// must show.
struct LimitCase {
    const char* name;
    const char* rule;  // the reply rule for method "m"
    // Answers meant to arrive have 10000 ms, so a slow machine does not matter. The late one comes
    // after 1500 ms against a limit of 300.
    int limit_ms;
    const char* outcome;
    const char* warning;  // logged once the request is over, or ""
};

// GoogleTest finds this through the namespace of LimitCase, so it has to stay in the same one.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class RequestLimitTest : public ReplayClientTest, public ::testing::WithParamInterface<LimitCase> {};

// A request given a time limit: what comes within it is the request's; past it
// the wait fails as "m timed out", nothing stays pending, and the reply that
// still comes is dropped with a warning naming the method.
TEST_P(RequestLimitTest, WithinTheLimitOrTimedOut) {
    const LimitCase& c = GetParam();
    // Capturing starts before the server does, so no early warning is missed.
    qarv::test::LogCapture captured;
    Json rule = Json::parse(c.rule);
    rule["method"] = "m";
    auto s = start(Json{{"replies", Json::array({rule})}});
    auto limited = [](std::shared_ptr<Client> client, int ms) -> asio::awaitable<std::string> {
        try {
            Json result = co_await client->request("m", Json::object(), std::chrono::milliseconds(ms));
            co_return json::to_compact(result);
        } catch (const RequestTimedOut& e) {
            co_return "timed out: " + e.full();
        } catch (const Error& e) {
            co_return "error: " + e.full();
        }
    };
    EXPECT_EQ(run(limited(s.client, c.limit_ms)), c.outcome);
    EXPECT_EQ(s.client->connection()->pending.size(), 0u);
    if (*c.warning != '\0') {
        auto until_logged = [&]() -> asio::awaitable<bool> {
            // The warning can come well after the request is over: a reply at 1500 ms is some 1200
            // ms behind a limit of 300. Polling 500 times at 10 ms allows about five seconds, and
            // stops as soon as the text is there.
            for (int i = 0; i < 500 && !captured.has(log::Level::Warn, c.warning); ++i)
                co_await rt::sleep_for(std::chrono::milliseconds(10));
            co_return captured.has(log::Level::Warn, c.warning);
        };
        EXPECT_TRUE(run(until_logged())) << c.warning;
    }
    // This works both ways: the warning must be present in the one case that expects it and absent
    // in the others. An empty `warning` does not start with "late", so it asks for absence.
    EXPECT_EQ(captured.has(log::Level::Warn, "late reply dropped method=m"),
              std::string_view(c.warning).starts_with("late"));
}

// In the last case the only reply carries id 99 while the request has id 1, so it answers nobody
// and the request runs into its limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLimitTest,
    ::testing::Values(
        LimitCase{"answered_in_time", R"({"result":{"a":1}})", 10000, R"({"a":1})", ""},
        LimitCase{"failed_in_time", R"({"error":{"code":"x","message":"no"}})", 10000, "error: m failed: [x] no", ""},
        LimitCase{"answered_late", R"({"delayMs":1500,"result":{}})", 300, "timed out: m timed out",
                  "late reply dropped method=m"},
        LimitCase{"never_answered", R"({"noReply":true})", 300, "timed out: m timed out",
                  "request timed out method=m"},
        LimitCase{"answered_under_an_unknown_id",
                  R"({"noReply":true,"then":[{"type":"send","message":{"jsonrpc":"2.0","id":99,"result":{}}}]})",
                  300, "timed out: m timed out", "reply to no pending request"}),
    [](const auto& info) { return std::string(info.param.name); });

// An automatic denial draws its id from the client's counter; the next request
// takes the number after it.
TEST_F(ClientTest, AfterAnAutomaticDenialTheNextRequestIdFollows) {
    // The server opens with a callback of its own and then sends "end", which marks the point
    // where the callback has gone by.
    Json fixture = on_start(Json::parse(R"([
        {"type":"request","id":7,"method":"callback/call",
         "params":{"callback":{"callbackId":"cb-1","detail":{"kind":"approval"}}}},
        {"type":"notify","method":"end"}])"));
    fixture["replies"] = Json::parse(R"([{"method":"ping","result":{}}])");
    auto s = start(fixture);
    s.client->set_deny_callbacks(true);
    auto until_end = [](rt::Receiver<Notification>& rx) -> asio::awaitable<bool> {
        for (;;) {
            auto n = co_await rx.recv();
            // A closed queue gives an empty value. Returning false then makes the assertion fail
            // instead of looping for ever.
            if (!n) co_return false;
            if (n->method == "end") co_return true;
        }
    };
    ASSERT_TRUE(run(until_end(s.notifications)));
    run(s.client->request("ping", Json::object()));
    std::vector<std::string> calls;
    for (const auto& line : recorded()) {
        Json message = Json::parse(line);
        // Lines without a method are skipped. For a message with a method but no id, the lookup
        // adds a null, so a notification would show up as "name#null".
        if (message.contains("method"))
            calls.push_back(message["method"].get<std::string>() + "#" + json::to_compact(message["id"]));
    }
    // The server's id 7 is not reused: the denial is a request of ours with number 1, which leaves
    // 2 for ping.
    EXPECT_EQ(calls, (std::vector<std::string>{"callback/result#1", "ping#2"}));
}

// Each case carries a whole fixture; they differ in whether a notification follows the request.
struct ClosedQueueCase {
    const char* name;
    const char* fixture;
};

class ClosedQueueTest : public ReplayClientTest, public ::testing::WithParamInterface<ClosedQueueCase> {};

// Nobody reads the notification queue any more: the next notification, or the
// next flush tick when none comes, ends the connection, and no request waits for ever.
TEST_P(ClosedQueueTest, ClosedNotificationQueueEndsTheConnection) {
    auto s = start(Json::parse(GetParam().fixture));
    s.notifications.close();
    // The rule never replies, so only the end of the connection can finish this request. If the
    // closed queue went unnoticed, the wait would not return.
    EXPECT_EQ(run(describe_request_err(s.client, "slow")), "[transport] app-server closed");
    // This end was not asked for by a stop, so it is reported as the server being gone.
    EXPECT_TRUE(s.server_closed.borrow());
    EXPECT_EQ(s.client->connection()->pending.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedQueueTest,
    ::testing::Values(ClosedQueueCase{"on_the_next_tick", R"({"replies":[{"method":"slow","noReply":true}]})"},
                      ClosedQueueCase{"on_the_next_notification",
                                      R"({"replies":[{"method":"slow","noReply":true,
                                          "then":[{"type":"notify","method":"n"}]}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, SpawnFailureNamesTheProgram) {
    try {
        start_launch(Launch{"/nonexistent/app-server", {}, std::nullopt});
        FAIL() << "spawned";
    } catch (const Error& e) {
        // The chain runs from the outermost message to the cause. The second text is taken from
        // the system's own table, because the wording for ENOENT differs between platforms.
        EXPECT_EQ(e.chain(), (std::vector<std::string>{"failed to spawn `/nonexistent/app-server`",
                                                       std::error_code(ENOENT, std::system_category()).message()}));
    }
}

// The child runs in the launch's directory, without the variables the launch
// names (those our .env file set), and with everything else of our environment.
TEST_F(ClientTest, ChildEnvironmentLeavesOutTheRemovedNames) {
    // Both variables are set in this process before the launch, since the child inherits from
    // here. The kept one shows that the environment is passed on and not simply empty.
    qarv::test::ScopedEnv removed("QARV_TEST_REMOVED", "secret");
    qarv::test::ScopedEnv kept("QARV_TEST_KEPT", "kept");

    const auto work = dir.path() / "work";
    std::filesystem::create_directory(work);
    // The shell writes to relative paths, so the files land in `work` only if the child was
    // started there. It then exits by itself, which is the disconnect awaited next.
    auto s = start_launch(Launch{"/bin/sh", {"-c", "pwd > cwd.txt; env > env.txt"}, work, {"QARV_TEST_REMOVED"}});
    // The files can be relied on only after the child has ended.
    run(until_disconnected(s.notifications));

    std::ifstream env_file(work / "env.txt");
    std::stringstream env;
    env << env_file.rdbuf();
    // The bare name is searched for, so a variable that is present with an empty value would be
    // caught too.
    EXPECT_EQ(env.str().find("QARV_TEST_REMOVED"), std::string::npos);
    EXPECT_NE(env.str().find("QARV_TEST_KEPT=kept\n"), std::string::npos);
    std::ifstream cwd_file(work / "cwd.txt");
    std::string cwd;
    std::getline(cwd_file, cwd);
    // Both paths are resolved first, because the temporary directory may be reached through a
    // symbolic link that `pwd` spells differently.
    EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(work));
}

}  // namespace
}  // namespace qarv::server::process::testing
