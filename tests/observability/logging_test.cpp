#include "observability/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "common/secrets.hpp"
#include "observability/level.hpp"
#include "support/scratch.hpp"

namespace qarv::observability::logging {
namespace {

using namespace std::chrono;

Record record(Level level, std::string_view target, std::string_view message,
              std::initializer_list<Field> fields = {}) {
    return make_record(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

TEST(LogLine, FormatsTimePidLevelTargetMessageAndFields) {
    const auto when = sys_days{year{2025} / 6 / 1} + 10h + 20min + 30s + 123456us;
    struct Case {
        const char* name;
        Record record;
        std::optional<system_clock::time_point> when;
        const char* line;
    };
    const Case cases[] = {
        {"message and fields",
         record(Level::Warn, "qarv_rs::server::reader", "bad frame",
                {{"len", 12}, {"err", "eof \"x\"\n"}}),
         when, "2025-06-01T10:20:30.123456Z 4242  WARN qarv_rs::server::reader: bad frame len=12 "
               "err=\"eof \\\"x\\\"\\n\"\n"},
        {"fields without a message",
         record(Level::Trace, "t", "",
                {{"kind", Display{"exec"}}, {"ok", true}, {"ratio", 0.5}, {"bytes", 7u}}),
         when, "2025-06-01T10:20:30.123456Z 4242 TRACE t: kind=exec ok=true ratio=0.5 bytes=7\n"},
        {"control characters are escaped in the message as in text values",
         record(Level::Info, "t", "plain\tmessage", {{"text", "\x1b[31m\tx\\"}}),
         when, "2025-06-01T10:20:30.123456Z 4242  INFO t: plain\\tmessage text=\"\\u{1b}[31m\\tx\\\\\"\n"},
        // An app-server line that would set the title, ring, and forge a record
        // after a carriage return stays one line with nothing raw in it.
        {"a hostile app-server line",
         record(Level::Warn, "app_server", "a \"q\" \x1b]0;t\x07\x1b[2J\rFAKE 2099-01-01 ERROR forged\xc2\x9b\\"),
         when, "2025-06-01T10:20:30.123456Z 4242  WARN app_server: a \"q\" \\u{1b}]0;t\\u{7}\\u{1b}[2J\\rFAKE "
               "2099-01-01 ERROR forged\\u{9b}\\\\\n"},
        {"debug column", record(Level::Debug, "t", "m"), when,
         "2025-06-01T10:20:30.123456Z 4242 DEBUG t: m\n"},
        {"no clock", record(Level::Error, "app_server", "boom"), std::nullopt,
         "<unknown time> 4242 ERROR app_server: boom\n"},
        {"zero-padded parts", record(Level::Info, "t", "m"),
         sys_days{year{2024} / 1 / 2} + 3h + 4min + 5s + 6us,
         "2024-01-02T03:04:05.000006Z 4242  INFO t: m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_line(c.record, c.when, 4242), c.line);
    }
}

TEST(LogFilter, AppServerAlwaysPassesOthersByThreshold) {
    struct Case {
        const char* threshold;
        Level level;
        const char* target;
        bool passes;
    };
    const Case cases[] = {
        {"CRITICAL", Level::Error, "qarv_rs::startup", false},
        {"CRITICAL", Level::Warn, "app_server", true},
        {"CRITICAL", Level::Trace, "app_server", true},
        {"CRITICAL", Level::Warn, "app_server::x", false},
        {"DEBUG", Level::Trace, "qarv_rs::startup", true},
        {"INFO", Level::Debug, "qarv_rs::startup", false},
        {"INFO", Level::Info, "qarv_rs::startup", true},
        {"WARNING", Level::Info, "qarv_rs::startup", false},
        {"WARNING", Level::Warn, "qarv_rs::startup", true},
        {"ERROR", Level::Warn, "qarv_rs::startup", false},
        {"ERROR", Level::Error, "qarv_rs::startup", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.threshold) + " " + c.target);
        level::set_session_override(c.threshold);
        EXPECT_EQ(passes_filter(c.level, c.target), c.passes);
    }
    level::set_session_override(std::nullopt);
}

TEST(LogRedaction, SecretsNeverReachASink) {
    struct Case {
        const char* name;
        Record record;
        const char* body;
    };
    const Case cases[] = {
        {"secret field names, any case",
         record(Level::Info, "t", "auth",
                {{"api_key", "abc"}, {"Authorization", "Basic Zm9v"}, {"refresh_token", 5},
                 {"clientSecret", Display{"s"}}, {"password", "p"}, {"Cookie", "c=1"},
                 {"kind", "exec"}, {"bytes", 3}}),
         "auth api_key=[REDACTED] Authorization=[REDACTED] refresh_token=[REDACTED] "
         "clientSecret=[REDACTED] password=[REDACTED] Cookie=[REDACTED] kind=\"exec\" bytes=3"},
        {"bearer token in the message",
         record(Level::Warn, "app_server", "sending Authorization: Bearer eyJhbGciOi.x-y_z"),
         "sending Authorization: Bearer [REDACTED]"},
        {"key in the message and in a text value",
         record(Level::Warn, "t", "bad key sk-ant-api03-AbCdEfGhIjKlMnOp in env",
                {{"err", "401: bearer abcdefgh1234"}, {"cmd", Display{"x=sk-0123456789abcdefXYZ"}}}),
         "bad key [REDACTED] in env err=\"401: bearer [REDACTED]\" cmd=x=[REDACTED]"},
        {"ordinary words stay",
         record(Level::Info, "t", "sk-learn is the bearer of news", {{"name", "task-sk-1"}}),
         "sk-learn is the bearer of news name=\"task-sk-1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_body(c.record), c.body);
    }
}

TEST(LogRedaction, CredentialsHeldByTheProcessNeverReachASink) {
    secrets::remember("zk-ENVSECRET-7f3a9b2c");  // no known shape
    secrets::remember("short");                  // too short to be told from prose
    const Record r = record(Level::Warn, "app_server", "bad key zk-ENVSECRET-7f3a9b2c, short",
                            {{"err", "echo zk-ENVSECRET-7f3a9b2czk-ENVSECRET-7f3a9b2c"},
                             {"cmd", Display{"--key=zk-ENVSECRET-7f3a9b2c"}}});
    EXPECT_EQ(format_body(r), "bad key [REDACTED], short err=\"echo [REDACTED][REDACTED]\" cmd=--key=[REDACTED]");
    secrets::forget_all();
}

TEST(LogFile, LivesInTheHomeDirectory) {
    qarv::test::ScopedEnv home("QARV_HOME", "/srv/qarv-home");
    EXPECT_EQ(log_file(), std::filesystem::path("/srv/qarv-home/logs/qarv-rs.log"));
    qarv::test::ScopedEnv no_home("QARV_HOME", std::nullopt);
    qarv::test::ScopedEnv no_user("HOME", std::nullopt);
    qarv::test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(log_file(), std::nullopt);
}

TEST(LogFile, RecordsReachThePrivateFileThroughTheFilter) {
    qarv::test::ScratchDir dir;
    qarv::test::ScopedEnv home("QARV_HOME", (dir.path() / "home").string());
    qarv::test::ScopedEnv debug_mode("DEBUG_MODE", std::nullopt);
    qarv::test::ScopedEnv log_level("LOG_LEVEL", std::nullopt);
    qarv::test::ScopedEnv cap("LOG_MAX_BYTES", std::nullopt);
    const auto path = log_file();
    ASSERT_TRUE(path);
    init_file_logging(path);

    log(Level::Warn, "app_server", "from the child");
    log(Level::Debug, "qarv_rs::startup", "below the threshold");
    log(Level::Error, "qarv_rs::startup", "failed", {{"access_token", "tok-123"}});
    level::set_session_override("CRITICAL");
    log(Level::Error, "qarv_rs::startup", "now below the threshold");
    log(Level::Warn, "app_server", "still written");
    level::set_session_override(std::nullopt);

    std::ifstream in(*path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string stamp = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )" +
                              std::to_string(::getpid()) + " ";
    const std::string expected[] = {
        " WARN app_server: from the child",
        "ERROR qarv_rs::startup: failed access_token=\\[REDACTED\\]",
        " WARN app_server: still written",
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(stamp + expected[i] + "$"))) << lines[i];

    struct stat st {};
    ::stat(path->c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(path->parent_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A program home others may write could have been prepared by them: no file is
// written there, one warning says why, and logging goes on without the file.
TEST(LogFile, AHomeOthersMayWriteIsRefusedWithOneWarning) {
    qarv::test::ScratchDir dir;
    const auto home = dir.path() / "home";
    std::filesystem::create_directory(home);
    ::chmod(home.c_str(), 0777);
    qarv::test::ScopedEnv qarv_home("QARV_HOME", home.string());
    qarv::test::ScopedEnv user_home("HOME", dir.path().string());
    init_file_logging(log_file());
    EXPECT_EQ(file_refusal(), "Not writing the log file: ~/home may be written by other users");
    EXPECT_FALSE(file_enabled(Level::Warn, kAppServerTarget));
    log(Level::Warn, "app_server", "still fine");
    EXPECT_FALSE(std::filesystem::exists(home / "logs"));
}

}  // namespace
}  // namespace qarv::observability::logging
