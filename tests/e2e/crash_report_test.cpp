// Crash reports from the real program: with SENTRY_DSN naming a collector on
// loopback and an app-server that cannot be started, the interactive run ends
// with its error and reports it with the paths scrubbed; the headless
// run of the same setup sends nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/pty_screen.hpp"
#include "support/http_stub.hpp"
#include "support/scratch.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEnvelopePath = "/api/42/envelope/";

class MissingServerRun {
public:
    MissingServerRun() : screen_(100, 30) {
        stub_.on("POST", kEnvelopePath, {{.status = 200, .body = "{}"}});
        home_ = scratch_.path() / "home";
        std::filesystem::create_directories(home_);
        scratch_.write("home/cache.toml", "seen_whats_new_version = \"2.26.0\"\n");
        missing_ = (scratch_.path() / "no-such-dir" / "missing-server").native();
        ::chdir(scratch_.path().c_str());
    }
    ~MissingServerRun() {
        if (!exited_) {
            ::kill(screen_.pid(), SIGKILL);
            (void)screen_.wait_exit(5s);
        }
    }

    std::optional<int> run(std::vector<std::string> argv) {
        const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(stub_.port()) + "/42";
        screen_.spawn(argv, {{"QARV_APP_SERVER_CMD", missing_},
                             {"SENTRY_DSN", dsn},
                             {"QARV_HOME", home_.native()},
                             {"HOME", home_.native()},
                             {"ZORVANE_API_KEY", "test-key"},
                             {"TERM", "xterm-256color"},
                             {"QARV_TEST_DISABLE_KEYRING", "1"}});
        auto status = screen_.wait_exit(30s);
        exited_ = status.has_value();
        return status;
    }

    qarv::test::PtyScreen& screen() { return screen_; }
    const qarv::test::HttpStub& collector() const { return stub_; }
    const std::string& missing() const { return missing_; }
    const std::filesystem::path& scratch() const { return scratch_.path(); }

private:
    qarv::test::ScratchDir scratch_;
    qarv::test::HttpStub stub_;
    std::filesystem::path home_;
    std::string missing_;
    qarv::test::PtyScreen screen_;
    bool exited_ = false;
};

TEST(CrashReportE2e, AFailedStartIsReportedWithItsPathsScrubbed) {
    MissingServerRun run;
    EXPECT_EQ(run.run({QARV_BIN}), 1);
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
    const auto status = run.run({QARV_BIN, "-p", "hello"});
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(run.collector().requests().empty()) << run.collector().requests()[0].body;
}

}  // namespace
