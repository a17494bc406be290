/*
 * Runs the worktree preparation that comes before the screen takes over, against a replayed
 * app-server, and checks what it prints, what it throws and what it hands over. A test picks or
 * builds a fixture of replies; start_early writes it to disk, launches the replay program on it
 * and runs early_start to its end, which either fills the `early` member or gives back the error.
 * The hand-over holds buffered events, live queues and the trust gate, so a test can carry the
 * handshake further afterwards. The recorded requests show how far the server was driven.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <asio/detached.hpp>

#include "observability/logging.hpp"
#include "rt/time.hpp"
#include "support/replay_client.hpp"
#include "startup/worktree/replay_fixture.hpp"
#include "startup/worktree/worktree_gate.hpp"

namespace qarv::worktree_gate {
namespace {

using server::process::testing::ReplayClientTest;
using startup::StartupEvent;
using testing::StderrCapture;
using testing::worktree_fixture;

Json startup_fixture(const std::string& name) { return testing::replay_fixture("startup/" + name); }

// The variant name of each event, to compare sequences.
std::vector<std::string> kinds(const std::vector<StartupEvent>& events) {
    // Looked up by variant index, so the names must stay in the order of the alternatives in the
    // event type, and a new alternative needs its name here.
    static const char* const names[] = {"TrustPrompt", "SessionId",  "SessionsListed", "Config",
                                        "Ready",       "Failed",     "MissingKey",     "ConfigError"};
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(names[e.kind.index()]);
    return out;
}

class EarlyStartTest : public ReplayClientTest {
protected:
    // An untrusted configuration is what makes the handshake stop for a trust prompt. Of the two
    // worktree texts, "fix-it" is the name that appears in the printed lines.
    server::types::AgentConfig config(bool trusted = true) const {
        server::types::AgentConfig config;
        config.cwd = "/repo";
        config.trust_workspace = trusted;
        config.worktree = server::types::WorktreeCreate{"feature", "fix-it"};
        return config;
    }

    server::process::Launch launch_for(Json fixture) {
        // Tells the replay program where to log the requests it receives; sent_methods reads them
        // back. The fixture is a copy, so the caller's stays as it was.
        fixture["record"] = record_path().string();
        auto path = dir.write("fixture.json", fixture.dump());
        return server::process::Launch{QARV_REPLAY_BIN, {path.string()}, std::nullopt};
    }

    // Runs early_start to its end: the hand-over, or the error it threw.
    std::exception_ptr start_early(Json fixture, server::types::AgentConfig agent_config,
                                   std::function<asio::awaitable<void>()> meanwhile = nullptr) {
        auto launch = launch_for(std::move(fixture));
        // Comes before the side task is started, because that task may send SIGINT to this very
        // process, which would end the test run without a handler.
        auto shutdown = server::signal::install(io.get_executor());
        // The task runs while the io context is driven below. Its captures live in the function
        // object, which stays alive as a parameter until this method returns.
        if (meanwhile) asio::co_spawn(io, meanwhile(), asio::detached);
        std::exception_ptr error;
        run([&]() -> asio::awaitable<bool> {
            try {
                early.emplace(co_await early_start(launch, std::string("/repo"), true,
                                                   startup::StartupResume{startup::StartupResume::New{}},
                                                   std::move(agent_config), shutdown));
            } catch (...) {
                // Kept as a pointer so that the exact type survives and a test can rethrow it and
                // catch PrepInterrupt. `early` is not filled in this case, so tests check the
                // error before using it.
                error = std::current_exception();
            }
            co_return true;
        }());
        return error;
    }

    std::vector<std::string> sent_methods() const {
        std::vector<std::string> out;
        // A line without a method is an answer from the client to a request of the server.
        for (const auto& line : recorded()) out.push_back(Json::parse(line).value("method", "(reply)"));
        return out;
    }

    std::optional<EarlyWorktreeStart> early;
};

// Needs a set pointer. The assertions that stream this text evaluate it only when they fail, which
// is when there is an error. Foreign exceptions get a prefix, so they can't pass for an expected
// message.
std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.full();
    } catch (const std::exception& e) {
        return std::string("not a qarv::Error: ") + e.what();
    }
}

TEST_F(EarlyStartTest, ReadyPrintsProgressAndHandsEverythingOver) {
    StderrCapture captured(dir.path() / "stderr.txt");
    auto error = start_early(worktree_fixture("settled.json"), config());
    std::string printed = captured.text();
    ASSERT_FALSE(error) << message_of(error);

    EXPECT_EQ(printed, "Preparing worktree 'fix-it'...\nUsing worktree: /wt/fix-it\n");
    ASSERT_EQ(kinds(early->buffered), (std::vector<std::string>{"SessionId", "Ready"}));
    const auto& ready = *std::get<StartupEvent::Ready>(early->buffered.back().kind).ready;
    // The session runs in the worktree, not in the /repo folder that the configuration named.
    EXPECT_EQ(ready.cwd, "/wt/fix-it");
    EXPECT_EQ(ready.worktree, (worktree::WorktreeInfo{"fix-it", "feature", "/wt/fix-it", true}));
    EXPECT_EQ(ready.backlog.size(), 3u);

    // Later notifications come through the hand-off queue.
    auto after = run(early->notifications.recv());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->params["warning"]["message"], "after");
}

TEST_F(EarlyStartTest, TrustPromptHandsOverAtOnceAndReadyFollowsTheDecision) {
    Json fixture = worktree_fixture("settled.json");
    Json trust = startup_fixture("trust_prompt.json");
    // Adds the trust replies of another fixture to the settled one, so a single server can answer
    // the trust requests and then prepare the worktree.
    for (const auto& rule : trust["replies"])
        if (std::string(rule["method"]).starts_with("workspace/trust/")) fixture["replies"].push_back(rule);
    StderrCapture captured(dir.path() / "stderr.txt");
    auto error = start_early(fixture, config(/*trusted=*/false));
    std::string printed = captured.text();
    ASSERT_FALSE(error) << message_of(error);

    // The "Using worktree" line is missing because the hand-over happens before any session, and
    // so any worktree, has started.
    EXPECT_EQ(printed, "Preparing worktree 'fix-it'...\n");
    ASSERT_EQ(kinds(early->buffered), std::vector<std::string>{"TrustPrompt"});
    auto before_decision = sent_methods();
    EXPECT_EQ(std::count(before_decision.begin(), before_decision.end(), "session/start"), 0)
        << "no session starts before the trust decision";

    // The screen's dialog answers the gate later; the handshake then goes on.
    auto rest = run([&]() -> asio::awaitable<std::vector<StartupEvent>> {
        (void)co_await early->trust_gate.send("trust_cwd");
        std::vector<StartupEvent> seen;
        // Stops after Ready. A closed queue ends the loop as well, so a broken handshake fails the
        // comparison below instead of waiting forever. These events arrive live, since the buffer
        // was handed over with the prompt alone.
        while (seen.empty() || !std::holds_alternative<StartupEvent::Ready>(seen.back().kind)) {
            auto next = co_await early->events.recv();
            if (!next) break;
            seen.push_back(std::move(*next));
        }
        co_return seen;
    }());
    EXPECT_EQ(kinds(rest), (std::vector<std::string>{"SessionId", "Ready"}));
    auto methods = sent_methods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "workspace/trust/decision"), methods.end());
}

TEST_F(EarlyStartTest, EndingsOtherThanReady) {
    struct Case {
        const char* what;
        Json fixture;
        std::optional<std::string> error;  // none: success
        std::vector<std::string> held;
    };
    // A failed worktree and a rejected configuration are thrown as errors. A missing key is not:
    // it is handed over as a buffered event and the start counts as a success.
    const Case cases[] = {
        {"worktree failed", worktree_fixture("failed.json"), "fatal: not a git repository", {}},
        {"missing key", startup_fixture("unauthorized.json"), std::nullopt, {"MissingKey"}},
        {"rejected configuration", startup_fixture("config_error.json"), "Invalid configuration: unknown model x", {}},
    };
    for (const auto& c : cases) {
        // Drops the previous row's hand-over before the next server is launched.
        early.reset();
        auto error = start_early(c.fixture, config());
        if (c.error) {
            ASSERT_TRUE(error) << c.what;
            EXPECT_EQ(message_of(error), *c.error) << c.what;
        } else {
            ASSERT_FALSE(error) << c.what << ": " << message_of(error);
            EXPECT_EQ(kinds(early->buffered), c.held) << c.what;
        }
    }
}

TEST_F(EarlyStartTest, SettleTimeOutContinuesWithoutUsingLine) {
    // Cuts the wait to one second while this object lives, so the test need not sit out the normal
    // limit.
    ScopedSettleTimeout short_wait(std::chrono::seconds(1));
    observability::logging::Capture logs;
    StderrCapture captured(dir.path() / "stderr.txt");
    auto error = start_early(worktree_fixture("quiet.json"), config());
    std::string printed = captured.text();
    ASSERT_FALSE(error) << message_of(error);

    EXPECT_EQ(printed, "Preparing worktree 'fix-it'...\n");
    // Running out of time is no error: Ready is still handed over, and just the "Using worktree"
    // line is left out while a warning goes to the log.
    ASSERT_EQ(kinds(early->buffered), (std::vector<std::string>{"SessionId", "Ready"}));
    bool warned = false;
    for (const auto& r : logs.records("qarv_rs::worktree_gate"))
        warned |= r.level == observability::Level::Warn &&
                  r.message == "worktree settle timed out before the TUI; continuing";
    EXPECT_TRUE(warned);
}

TEST_F(EarlyStartTest, InterruptKillsTheAppServerGroup) {
    const auto pid_file = dir.path() / "grandchild.pid";
    // Leaving session/start unanswered keeps early_start waiting, so the interrupt is sure to hit
    // it in the middle. The grandchild started beforehand reveals whether the whole process group
    // is killed or just the server itself.
    Json fixture = {{"replies", Json::array({Json{
                                    {"method", "session/start"},
                                    {"noReply", true},
                                    {"before", Json::array({Json{{"type", "grandchild"},
                                                                 {"pidFile", pid_file.string()}}})},
                                }})}};
    // Ctrl+C once the app-server is busy preparing (its grandchild exists).
    auto interrupt = [&]() -> asio::awaitable<void> {
        while (!std::filesystem::exists(pid_file)) co_await rt::sleep_for(std::chrono::milliseconds(20));
        ::kill(::getpid(), SIGINT);
    };
    auto error = start_early(fixture, config(), interrupt);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const PrepInterrupt& e) {
        EXPECT_STREQ(e.what(), "interrupted while preparing the worktree");
    } catch (...) {
        FAIL() << "expected PrepInterrupt, got " << message_of(error);
    }

    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    // A failed read leaves 0, and signalling process 0 would address the test's own group, so the
    // check below would always find something alive.
    ASSERT_GT(grandchild, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signal 0 delivers nothing and only reports whether the process exists. A killed process
    // still exists until it is reaped, hence the polling for up to ten seconds.
    while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(::kill(grandchild, 0), 0) << "the app-server's group outlived the interrupt";
}

}  // namespace
}  // namespace qarv::worktree_gate
