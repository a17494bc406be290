/*
 * Quits the event loop while it is connected to a real child process and checks what the exit
 * sequence leaves behind. Each case's fixture is written to a scratch directory and handed to the
 * replay binary, whose client, channels and process handle replace the harness's own before the
 * loop starts. The child appends what it receives to a record file, which the test reads back once
 * the loop has ended. That record, the captured log, the elapsed time and the process group
 * together show which steps ran.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "loop_harness.hpp"
#include "observability/logging.hpp"
#include "support/scratch.hpp"

namespace qarv::event_loop::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ExitCase {
    const char* name;
    const char* fixture;  // members added to {"record": ...}
    // When false, the test clears the session id before the start, so neither a log read nor a
    // stop is expected.
    bool session;
    bool stop_sent;
    std::chrono::milliseconds at_least;  // the sequence's bounded waits that must have run
    const char* logged;
    // True when the exit summary must carry the session id; otherwise the summary is still present
    // but without an id.
    bool resumable = false;
};

class ExitSequenceTest : public LoopTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    // Parses one JSON value per line. A record file that does not exist gives an empty list, so
    // the checks on it fail by count rather than here.
    std::vector<Json> recorded() const {
        std::ifstream in(dir.path() / "record.jsonl");
        std::vector<Json> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
        return lines;
    }
    qarv::test::ScratchDir dir;
};

TEST_P(ExitSequenceTest, StopsTheSessionAndLeavesNoChild) {
    const ExitCase& c = GetParam();
    Json fixture = Json::parse(c.fixture);
    fixture["record"] = (dir.path() / "record.jsonl").string();
    const auto path = dir.write("fixture.json", fixture.dump());

    auto loop = make_loop();
    auto spawned = server::process::Client::spawn(io.get_executor(),
                                                  server::process::Launch{QARV_REPLAY_BIN, {path.string()}, std::nullopt});
    // The loop takes over the spawned ends before it starts; the notification receiver and the
    // child can only be moved, so `spawned` is not used for them afterwards.
    loop->client = spawned.client;
    loop->sources.notifications = std::move(spawned.notifications);
    loop->server_closed = std::move(spawned.server_closed);
    // Read before the child is moved into the loop, because the check after the exit still needs
    // the group id.
    const auto group = spawned.child.pgid();
    ASSERT_TRUE(group.has_value());
    loop->child.emplace(std::move(spawned.child));
    if (!c.session) loop->app->session.id.reset();

    observability::logging::Capture capture;
    start(std::move(loop));
    run_for(200ms);
    // The stand-in opens its record once it has read its fixture: from then on it answers at
    // once, so the bounded waits of the sequence measure the sequence, not a slow start.
    for (int i = 0; i < 300 && !std::filesystem::exists(dir.path() / "record.jsonl"); ++i) run_for(100ms);
    // The clock starts only after the wait above, and `exit` is read straight after quit(), so
    // `took` spans the whole sequence.
    const auto quit_at = Clock::now();
    quit();
    const auto took = Clock::now() - quit_at;

    auto* finished = std::get_if<LoopExit::Finished>(&exit->kind);
    ASSERT_NE(finished, nullptr);
    EXPECT_FALSE(finished->result);
    ASSERT_TRUE(finished->summary.has_value());
    EXPECT_EQ(finished->summary->session_id, c.resumable ? std::optional<std::string>("s-1") : std::nullopt);

    // Signal 0 delivers nothing and only asks whether a target exists; the negative id addresses
    // the whole group. ESRCH therefore means that no process of the group is left, not even a
    // grandchild that stayed in it.
    EXPECT_EQ(::kill(-*group, 0), -1) << "the app-server's process group survived";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_GE(took, c.at_least);
    // The lower bound proves that the expected wait ran; the 5 s on top leave room for a slow
    // machine. For a case with 2 s the range is 2 s up to, but not including, 7 s.
    EXPECT_LT(took, c.at_least + 5s);

    std::vector<Json> stops;
    bool log_read = false;
    for (const Json& line : recorded()) {
        if (line.value("method", "") == "session/stop") stops.push_back(line);
        if (line.value("method", "") == "session/log/read") log_read = true;
    }
    EXPECT_EQ(log_read, c.session);
    // An assertion rather than an expectation, since the next check indexes the first stop.
    ASSERT_EQ(stops.size(), c.stop_sent ? 1u : 0u);
    if (c.stop_sent) {
        EXPECT_EQ(stops[0]["params"].dump(), R"({"sessionId":"s-1","reason":null})");
    }
    // The terminal was handed back: the cursor is shown again.
    EXPECT_NE(io_bytes.find("\x1b[?25h"), std::string::npos);
    bool logged = false;
    for (const auto& record : capture.records("qarv_rs::event_loop")) logged = logged || record.message == c.logged;
    EXPECT_TRUE(logged) << c.logged;
}

// LogReadTooSlow answers after 1500 ms, but only 500 ms are required and no id is expected: the
// sequence goes on without the late reply. LogNotPersisted answers with the string "yes", which
// does not count as true. ChildIgnoresItsClosedInput has no session to stop, so its 2 s come from
// waiting for the child before the kill.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitSequenceTest,
    ::testing::Values(
        ExitCase{"WithSession", "{}", true, true, 0ms, "app-server reaped: exit status: 0"},
        ExitCase{"WithoutSession", "{}", false, false, 0ms, "app-server reaped: exit status: 0"},
        ExitCase{"StopNeverAnswered", R"({"replies":[{"method":"session/stop","noReply":true}]})", true, true, 2s,
                 "app-server reaped: exit status: 0"},
        ExitCase{"ResumableSession",
                 R"({"replies":[{"method":"session/log/read","result":{"log":{"enabled":true,"persisted":true}}}]})",
                 true, true, 0ms, "app-server reaped: exit status: 0", true},
        ExitCase{"LogNotPersisted",
                 R"({"replies":[{"method":"session/log/read","result":{"log":{"enabled":true,"persisted":"yes"}}}]})",
                 true, true, 0ms, "app-server reaped: exit status: 0"},
        ExitCase{"LogReadTooSlow",
                 R"({"replies":[{"method":"session/log/read","delayMs":1500,"result":{"log":{"enabled":true,"persisted":true}}}]})",
                 true, true, 500ms, "app-server reaped: exit status: 0"},
        ExitCase{"ChildIgnoresItsClosedInput", R"({"ignoreEof":true})", false, false, 2s,
                 "app-server SIGKILLed after grace"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qarv::event_loop::testing
