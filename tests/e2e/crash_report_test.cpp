// Crash reports from the real program: with SENTRY_DSN naming a collector on
// loopback and an app-server that cannot be started, the interactive run ends
// with its error and reports it with the paths scrubbed; the headless
// run of the same setup sends nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/http_stub.hpp"
#include "support/scratch.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEnvelopePath = "/api/42/envelope/";

class MissingServerRun {
public:
    MissingServerRun() {
        stub_.on("POST", kEnvelopePath, {{.status = 200, .body = "{}"}});
        missing_ = (scratch_.path() / "no-such-dir" / "missing-server").native();
    }

    // Runs qarv with `args` until it exits.
    std::optional<int> run(std::vector<std::string> args) {
        const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(stub_.port()) + "/42";
        session_.emplace(qarv::test::QarvOptions{.env = {{"SENTRY_DSN", dsn}},
                                                 .args = std::move(args),
                                                 .workspace = scratch_.path(),
                                                 .app_server = missing_});
        return session_->wait_exit(30s);
    }

    qarv::test::PtyScreen& screen() { return session_->screen(); }
    const qarv::test::HttpStub& collector() const { return stub_; }
    const std::string& missing() const { return missing_; }
    const std::filesystem::path& scratch() const { return scratch_.path(); }

private:
    qarv::test::ScratchDir scratch_;
    qarv::test::HttpStub stub_;
    std::string missing_;
    std::optional<qarv::test::QarvSession> session_;
};

TEST(CrashReportE2e, AFailedStartIsReportedWithItsPathsScrubbed) {
    MissingServerRun run;
    EXPECT_EQ(run.run({}), 1);
    EXPECT_NE(run.screen().screen_text().find("Error: spawn app-server"), std::string::npos)
        << run.screen().screen_text();
    // One failure, one record: the failed spawn, where it happens.
    const auto seen = run.collector().requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& request = seen.front();
    EXPECT_EQ(request.target, kEnvelopePath);
    EXPECT_NE(request.body.find("[Filtered]/missing-server"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find(run.scratch().native()), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find("no-such-dir"), std::string::npos) << request.body;
    std::istringstream lines(request.body);
    std::string header, item, event;
    std::getline(lines, header);
    std::getline(lines, item);
    std::getline(lines, event);
    const auto parsed = nlohmann::json::parse(event);
    EXPECT_EQ(parsed["extra"]["qarv_boundary"], "startup");
    EXPECT_EQ(parsed["extra"]["fatal"], true);
    EXPECT_EQ(parsed["message"]["formatted"], "failed to spawn `[Filtered]/missing-server`: No such file or directory");
}

TEST(CrashReportE2e, TheHeadlessRunSendsNothing) {
    MissingServerRun run;
    const auto status = run.run({"-p", "hello"});
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(run.collector().requests().empty()) << run.collector().requests()[0].body;
}

// The app-server echoes the key it found in the `.env` file: the report carries
// neither the key (it has no known shape) nor the query after a path.
TEST(CrashReportE2e, AnEchoedKeyAndAQueryAfterAPathNeverLeave) {
    constexpr const char* kKey = "zk-ENVSECRET-93b1c7d2e4";
    qarv::test::HttpStub collector;
    collector.on("POST", kEnvelopePath, {{.status = 200, .body = "{}"}});
    const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(collector.port()) + "/42";
    const std::string refusal = std::string("bad key ") + kKey + " in /home/alice/secret/project?token=abc";
    nlohmann::json fixture = {{"replies", {{{"method", "initialize"}, {"error", {{"code", -32000}, {"message", refusal}}}}}}};
    qarv::test::QarvSession session(qarv::test::QarvOptions{
        .fixture = fixture.dump(),
        .files = {{"home/.env", std::string("ZORVANE_API_KEY=") + kKey + "\n"}},
        .env = {{"SENTRY_DSN", dsn}},
        .api_key = false,
    });
    // The session halts on the failure and reports it; it stays open.
    ASSERT_TRUE(session.screen().wait_for_text("Failed to initialize", 30s)) << session.screen().screen_text();
    ASSERT_TRUE(session.screen().wait_until([&] { return !collector.requests().empty(); }, 10s));
    const auto seen = collector.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body.find(kKey), std::string::npos) << seen[0].body;
    EXPECT_EQ(seen[0].body.find("token=abc"), std::string::npos) << seen[0].body;
    EXPECT_NE(seen[0].body.find("bad key [REDACTED] in [Filtered]/project?[Filtered]"), std::string::npos)
        << seen[0].body;
}

// Core files are off from the start, whatever the shell allowed: the soft limit
// the app-server (a child) sees in its parent is 0, the hard one is kept.
TEST(CrashReportE2e, CoreFilesAreOffForTheWholeRun) {
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &mine), 0);
    if (mine.rlim_max == 0) GTEST_SKIP() << "core files are not allowed here at all";
    const rlimit saved = mine;
    mine.rlim_cur = mine.rlim_max;  // as after `ulimit -c unlimited`
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &mine), 0);
    qarv::test::ScratchDir dir;
    const auto limits = dir.path() / "limits";
    const auto server = dir.write("server", "#!/bin/sh\n/bin/grep 'Max core file size' /proc/$PPID/limits > '" +
                                                limits.string() + "'\nexit 3\n");
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
    qarv::test::QarvSession session(qarv::test::QarvOptions{.args = {"-p", "hello"}, .app_server = server.string(), .pipes = true});
    session.child().close_stdin();
    const auto status = session.wait_exit(30s);
    ::setrlimit(RLIMIT_CORE, &saved);
    EXPECT_NE(status, 0);
    std::istringstream line(qarv::test::read_file(limits));
    std::string max, core, file, size, soft, hard;
    line >> max >> core >> file >> size >> soft >> hard;
    EXPECT_EQ(soft, "0") << line.str();
    EXPECT_EQ(hard, mine.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(mine.rlim_max)) << line.str();
}

}  // namespace
