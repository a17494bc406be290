// Crash reports from the real program: with SENTRY_DSN naming a collector on
// loopback and an app-server that cannot be started, the interactive run ends
// with its error and reports it with the paths scrubbed; the headless
// run of the same setup sends nothing.
#include <gtest/gtest.h>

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

}  // namespace
