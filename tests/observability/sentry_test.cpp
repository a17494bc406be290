#include "observability/sentry.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "common/secrets.hpp"
#include "observability/crash_transport.hpp"
#include "observability/log.hpp"
#include "observability/logging.hpp"
#include "support/env.hpp"
#include "support/http_stub.hpp"

namespace qarv::observability::sentry {
namespace {

using namespace std::chrono_literals;
using qarv::test::closed_port;
using crash_transport::parse_dsn;
using test::HttpStub;

constexpr const char* kPath = "/api/42/envelope/";
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

std::string dsn_for(const HttpStub& stub) { return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(stub.port()) + "/42"; }

// The envelope's three lines: its header, the item's header and the event.
struct Envelope {
    Json header;
    Json item;
    Json event;
};
Envelope parse_envelope(const std::string& body) {
    std::istringstream in(body);
    std::string a, b, c;
    std::getline(in, a);
    std::getline(in, b);
    std::getline(in, c);
    return {Json::parse(a), Json::parse(b), Json::parse(c)};
}

void log_error(std::string_view message, std::initializer_list<Field> fields = {}) {
    log(Level::Error, "qarv_rs::test", message, fields);
}

class CrashReports : public ::testing::Test {
protected:
    void SetUp() override {
        logging::init_file_logging(std::nullopt);
        stub.on("POST", kPath, {{.status = 200, .body = "{}"}});
    }
    void TearDown() override { drop_client(); }
    bool start(std::map<std::string, std::string> env = {}) {
        env.emplace("SENTRY_DSN", dsn_for(stub));
        return init_sentry(true, false, {{"entrypoint", "qarv-rs"}}, test::fake_env(std::move(env)), "");
    }
    bool installed() {
        std::lock_guard lock(GUARD().mutex);
        return GUARD().client != nullptr;
    }

    HttpStub stub;
};

TEST(Dsn, ParsesTheEndpointAndRefusesIncompleteTexts) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: not a DSN
    };
    const Case cases[] = {
        {"https://abc@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/"},
        {"http://abc@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/envelope/"},
        {"https://abc:secret@h.example:8443/prefix/deeper/7", "https://h.example:8443/prefix/deeper/api/7/envelope/"},
        {"", nullptr},
        {"https://o1.ingest.example.io/42", nullptr},
        {"https://abc@o1.ingest.example.io/", nullptr},
        {"https://abc@o1.ingest.example.io", nullptr},
        {"https://abc@o1.ingest.example.io/4x2", nullptr},
        {"ftp://abc@o1.ingest.example.io/42", nullptr},
        {"not a dsn", nullptr},
    };
    for (const auto& c : cases) {
        auto dsn = parse_dsn(c.text);
        if (!c.url) {
            EXPECT_FALSE(dsn) << c.text;
            continue;
        }
        ASSERT_TRUE(dsn) << c.text;
        EXPECT_EQ(dsn->envelope_url(), c.url);
        EXPECT_EQ(dsn->public_key, "abc");
    }
    EXPECT_EQ(parse_dsn("https://abc@h.io/42")->auth_header("2.26.0"),
              "Sentry sentry_version=7, sentry_key=abc, sentry_client=qarv/2.26.0");
}

TEST_F(CrashReports, LifecycleFollowsTheEnvironmentAndTheConfiguration) {
    // An empty SENTRY_DSN counts as unset: nothing starts before the session is ready.
    EXPECT_FALSE(env_dsn(test::fake_env({{"SENTRY_DSN", ""}})));
    init_pre_ready({}, test::fake_env({{"SENTRY_DSN", ""}}));
    EXPECT_FALSE(installed());

    // An invalid DSN leaves reporting off; the built-in endpoint is not used instead.
    EXPECT_FALSE(init_sentry(true, false, {}, test::fake_env({{"SENTRY_DSN", "https://nokey.example/42"}}),
                             dsn_for(stub)));
    EXPECT_FALSE(installed());
    // Without SENTRY_DSN the built-in endpoint is used.
    EXPECT_TRUE(init_sentry(true, false, {}, test::fake_env({}), dsn_for(stub)));
    EXPECT_TRUE(installed());
    drop_client();

    // Early client from SENTRY_DSN, then the configuration's enableTelemetry false removes it.
    init_pre_ready({{"entrypoint", "qarv-rs"}}, test::fake_env({{"SENTRY_DSN", dsn_for(stub)}}));
    EXPECT_TRUE(installed());
    EXPECT_FALSE(init_sentry(false, false, {{"entrypoint", "qarv-rs"}}, test::fake_env({{"SENTRY_DSN", dsn_for(stub)}})));
    EXPECT_FALSE(installed());

    // Headless never reports.
    EXPECT_FALSE(init_sentry(false, true, {}, test::fake_env({{"SENTRY_DSN", dsn_for(stub)}})));
    log_error("after everything was switched off");
    flush();
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(CrashReports, OneErrorRecordIsOnePostWithTheEventsMembers) {
    ASSERT_TRUE(start({{"SENTRY_ENVIRONMENT", "staging"}}));
    log(Level::Warn, "qarv_rs::test", "only a warning");
    log_error("fatal error", {{"err", "boom"}, {"qarv_boundary", "startup"}, {"fatal", true}, {"prompt", "secret words"},
                              {"location", "x.cpp:1"}});
    flush();

    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, kPath);
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(seen[0].headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_key=" + std::string(kKey) + ", sentry_client=qarv/" QARV_VERSION);

    const auto envelope = parse_envelope(seen[0].body);
    const Json& event = envelope.event;
    EXPECT_EQ(envelope.item["type"], "event");
    EXPECT_EQ(envelope.header["event_id"], event["event_id"]);
    std::vector<std::string> members;
    for (auto it = event.begin(); it != event.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"event_id", "timestamp", "platform", "level", "logger", "message",
                                                 "release", "environment", "server_name", "tags", "extra",
                                                 "threads"}));
    EXPECT_TRUE(std::regex_match(event["event_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(event["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["logger"], "qarv_rs::test");
    EXPECT_EQ(event["message"].dump(), R"({"formatted":"fatal error"})");
    EXPECT_EQ(event["release"], "qarv@2.26.0");
    EXPECT_EQ(event["environment"], "staging");
    EXPECT_EQ(event["server_name"], "qarv-rs");
    EXPECT_EQ(event["tags"].dump(), R"({"headless":"false","os":"linux","arch":"x86_64","entrypoint":"qarv-rs"})");
    EXPECT_EQ(event["extra"].dump(), R"({"qarv_boundary":"startup","fatal":true,"location":"x.cpp:1","err":"boom"})");
    const Json& thread = event["threads"]["values"][0];
    EXPECT_EQ(thread["current"], true);
    const Json& frames = thread["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 64u);
    for (const auto& frame : frames) EXPECT_TRUE(frame.contains("instruction_addr"));
    EXPECT_EQ(seen[0].body.find("secret words"), std::string::npos);
}

TEST_F(CrashReports, PathsAndTokensAreScrubbedEverywhere) {
    ASSERT_TRUE(start());
    log_error("open /home/alice/project/src/main.rs failed",
              {{"err", "curl https://u:p@h.io/x?token=1 failed at /home/alice/x/y.txt"}});
    flush();
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    const Json event = parse_envelope(seen[0].body).event;
    EXPECT_EQ(event["message"]["formatted"], "open [Filtered]/main.rs failed");
    EXPECT_EQ(event["extra"]["err"], "curl https://[Filtered]@h.io/x?[Filtered] failed at [Filtered]/y.txt");
    EXPECT_EQ(seen[0].body.find("/home/alice"), std::string::npos);
    // The frames name their object files by the last component only.
    for (const auto& frame : event["threads"]["values"][0]["stacktrace"]["frames"]) {
        if (frame.contains("package")) {
            EXPECT_FALSE(frame["package"].get<std::string>().starts_with("/")) << frame.dump();
        }
    }
}

// The app-server may echo the key it was given; whatever its shape, the report
// never carries a credential this process holds, nor a query after a path.
TEST_F(CrashReports, HeldCredentialsAndQueriesAfterPathsNeverLeave) {
    constexpr const char* kKeyValue = "zk-ENVSECRET-7f3a9b2c";
    constexpr const char* kDotenvValue = "from.the.dotenv.file";
    secrets::remember(kKeyValue);
    secrets::remember(kDotenvValue);
    ASSERT_TRUE(start());
    const std::string text = std::string("bad key ") + kKeyValue + " in /home/alice/secret/project?token=abc";
    log_error("app-server start-up failed: " + text,
              {{"err", text + " (" + kDotenvValue + ")"}, {"qarv_boundary", "startup"}, {"fatal", true}});
    flush();
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    const Json event = parse_envelope(seen[0].body).event;
    EXPECT_EQ(event["message"]["formatted"],
              "app-server start-up failed: bad key [REDACTED] in [Filtered]/project?[Filtered]");
    EXPECT_EQ(event["extra"]["err"], "bad key [REDACTED] in [Filtered]/project?[Filtered] ([REDACTED])");
    for (const char* held : {kKeyValue, kDotenvValue, "token=abc"})
        EXPECT_EQ(seen[0].body.find(held), std::string::npos) << held;

    // A text that reaches the report by another way than a log record is scrubbed too.
    Json other = Json::object();
    other["exception"] = Json{{"values", Json::array({Json{{"value", std::string("key=") + kKeyValue}}})}};
    EXPECT_EQ(scrub_event(other)["exception"]["values"][0]["value"], "key=[Filtered]");
    secrets::forget_all();
}

TEST_F(CrashReports, HugeTextsAreCutAndTheEnvelopeStaysSmall) {
    ASSERT_TRUE(start());
    std::string huge(1 << 20, 'x');
    huge.replace(2047, 2, "é");  // a two-byte character across the cut
    log_error(huge, {{"err", huge}});
    flush();
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LE(seen[0].body.size(), crash_transport::kMaxEnvelope);
    const Json event = parse_envelope(seen[0].body).event;
    EXPECT_EQ(event["message"]["formatted"].get<std::string>().size(), 2047u);
    EXPECT_EQ(event["extra"]["err"].get<std::string>().size(), 2047u);
}

TEST_F(CrashReports, ABurstIsBoundedByTheQueue) {
    // The collector answers one connection at a time and holds the first one,
    // so both transfers stay busy for the whole burst, however slowly the
    // machine makes the reports.
    stub.on("POST", kPath, {{.status = 200, .body = "{}", .delay = 6s}, {.status = 200, .body = "{}"}});
    ASSERT_TRUE(start());
    for (int i = 0; i < 100; ++i) log_error("burst");
    flush(15s);
    const auto seen = stub.requests().size();
    EXPECT_GE(seen, crash_transport::kMaxQueued);
    EXPECT_LE(seen, crash_transport::kMaxQueued + 2);
}

TEST_F(CrashReports, FlushIsBoundedByFiveSecondsAndEndsAtOnceOnARefusedPort) {
    stub.on("POST", kPath, {{.status = 200, .body = "{}", .delay = 30s}});
    ASSERT_TRUE(start());
    log_error("never answered");
    auto begin = std::chrono::steady_clock::now();
    flush();
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 5500ms);
    // Closing the client ends the hanging transfer at once.
    begin = std::chrono::steady_clock::now();
    drop_client();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);

    const std::string refused = "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(closed_port()) + "/42";
    ASSERT_TRUE(init_sentry(true, false, {}, test::fake_env({{"SENTRY_DSN", refused}}), ""));
    log_error("nobody listens");
    begin = std::chrono::steady_clock::now();
    flush();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST_F(CrashReports, WithoutAClientFlushReturnsAtOnce) {
    const auto begin = std::chrono::steady_clock::now();
    log_error("reporting is off");
    flush();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_TRUE(stub.requests().empty());
}

// The panicking process is the test program started afresh: a fork of this
// threaded process could inherit a lock held by another thread (the
// collector's) and stall the report's sender for good.
TEST_F(CrashReports, TerminateReportsThePanicBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it keeps the parent's
    // collector, not the one its own fixture opened.
    constexpr const char* kDsnVariable = "QARV_TEST_PANIC_DSN";
    ::setenv(kDsnVariable, dsn_for(stub).c_str(), 0);
    const std::string dsn = std::getenv(kDsnVariable);
    EXPECT_EXIT(
        {
            install_panic_hook();
            init_sentry(true, false, {{"entrypoint", "qarv-rs"}}, test::fake_env({{"SENTRY_DSN", dsn}}), "");
            try {
                throw std::runtime_error("the widget broke");
            } catch (...) {
                std::terminate();
            }
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::_);
    ::unsetenv(kDsnVariable);
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    const Json event = parse_envelope(seen[0].body).event;
    EXPECT_EQ(event["message"]["formatted"], "qarv-rs panicked: the widget broke");
    EXPECT_EQ(event["logger"], "qarv_rs::observability::sentry");
    EXPECT_EQ(event["extra"].dump(), R"({"qarv_boundary":"panic","fatal":true,"location":"unknown"})");
}

}  // namespace
}  // namespace qarv::observability::sentry
