/*
 * Runs the handshake of a worktree session against a replayed app-server and checks what it
 * settles on. settle() starts the session, hands the notification stream and a queue to
 * settle_worktree_session and returns the result; the tests then look at that result, at the
 * recorded requests and at the channels. Notifications up to the one that brings the directory
 * land in the backlog, later ones in the queue. Other tests cover a timeout, a failed worktree
 * entry, a missing handoff and a stream that ends early.
 */
#include <gtest/gtest.h>

#include "support/replay_client.hpp"
#include "startup/attach.hpp"
#include "startup/worktree/replay_fixture.hpp"
#include "startup/worktree/worktree_gate.hpp"

namespace qarv::startup::attach {
namespace {

using server::process::testing::ReplayClientTest;
using worktree_gate::testing::worktree_fixture;

startup::StartupResume continue_choice() { return startup::StartupResume{startup::StartupResume::Continue{}}; }
startup::StartupResume picker_choice() { return startup::StartupResume{startup::StartupResume::Picker{}}; }

class WorktreeSettleTest : public ReplayClientTest {
protected:
    // The configured directory is /repo, so a result of /wt/fix-it can't be this value passed
    // through; it has to come from the app-server.
    AgentConfig config() const {
        AgentConfig config;
        config.cwd = "/repo";
        config.worktree = server::types::WorktreeCreate{"feature", "fix-it"};
        return config;
    }

    // Starts the session and settles it, the way a worktree run's handshake does.
    WorktreeSession settle(const std::string& fixture, startup::StartupResume resume, EventSender& events,
                           rt::Sender<Notification> queue) {
        auto spawned = start(worktree_fixture(fixture));
        client = spawned.client;
        child.emplace(std::move(spawned.child));
        // Held through a pointer because a value captured in a non-mutable lambda is const and
        // could not be moved on into the handoff; what the pointer refers to can.
        auto notifications = std::make_shared<rt::Receiver<Notification>>(std::move(spawned.notifications));
        return run([&, notifications]() -> asio::awaitable<WorktreeSession> {
            auto state = co_await start_session(*client, config());
            if (!state) throw Error("session/start refused");
            WorktreeHandoff handoff{std::move(*notifications), std::move(queue)};
            co_return co_await settle_worktree_session(*client, events, config(), resume, std::move(handoff),
                                                       std::move(*state), std::nullopt, std::nullopt);
        }());
    }

    // The params of every request with `method` that the app-server received.
    std::vector<Json> sent(const std::string& method) const {
        std::vector<Json> out;
        for (const auto& line : recorded()) {
            Json frame = Json::parse(line);
            // A frame with a method but no id is a notification, so both are needed for a request.
            if (frame.value("method", "") == method && frame.contains("id")) out.push_back(frame["params"]);
        }
        return out;
    }

    static std::vector<std::string> methods_of(const std::vector<Notification>& notes) {
        std::vector<std::string> out;
        for (const auto& n : notes) out.push_back(n.method);
        return out;
    }

    // Kept as members so that the connection outlives settle(): a notification forwarded later is
    // still awaited after it has returned.
    std::shared_ptr<Client> client;
    std::optional<server::child::ChildHandle> child;
};

TEST_F(WorktreeSettleTest, SettledContinueResumesInTheWorktreeAndForwardsLaterNotifications) {
    auto [events_tx, events_rx] = event_channel();
    auto [queue_tx, queue_rx] = rt::channel<Notification>(worktree_gate::kHandoffCapacity);
    WorktreeSession session = settle("settled.json", continue_choice(), events_tx, queue_tx);
    // Gives up the test's own sender. If the handed-over one went away without sending, recv()
    // below would then end instead of waiting forever.
    queue_tx = {};

    EXPECT_EQ(session.cwd, "/wt/fix-it");
    // Only the notification that carried the directory supplies the worktree.
    EXPECT_EQ(session.worktree, (worktree::WorktreeInfo{"fix-it", "feature", "/wt/fix-it", true}));
    EXPECT_EQ(methods_of(session.backlog),
              (std::vector<std::string>{"warning", "session/updated", "session/updated"}));
    EXPECT_EQ(session.backlog[0].params["warning"]["message"], "slow disk");
    EXPECT_EQ(session.attach, (Attach{Attach::Resumed{"prev-1"}}));
    EXPECT_EQ(session.state["session"]["id"], "prev-1");

    // The listing is narrowed to the worktree's directory, which shows that settling came first;
    // the session it finds, prev-1, is the one resumed.
    EXPECT_EQ(sent("session/list"), (std::vector<Json>{Json{{"cwd", "/wt/fix-it"}}}));
    auto resumes = sent("session/resume");
    ASSERT_EQ(resumes.size(), 1u);
    EXPECT_EQ(resumes[0]["sessionId"], "prev-1");
    EXPECT_EQ(resumes[0]["agentConfig"]["cwd"], "/wt/fix-it");
    // The resumed session gets the settled directory as its cwd in place of the worktree request
    // from config().
    EXPECT_FALSE(resumes[0]["agentConfig"].contains("worktree"));
    EXPECT_FALSE(events_rx.try_recv()) << "continue sends no listing event";

    // What came after the directory reaches the event loop's queue, not the backlog.
    auto after = run(queue_rx.recv());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->method, "warning");
    EXPECT_EQ(after->params["warning"]["message"], "after");
}

TEST_F(WorktreeSettleTest, TimedOutPickerListsWithoutDirectoryAndStaysFresh) {
    // No directory is expected here, so the wait runs its full length; one second keeps the test
    // short.
    worktree_gate::ScopedSettleTimeout short_wait(std::chrono::seconds(1));
    auto [events_tx, events_rx] = event_channel();
    auto [queue_tx, queue_rx] = rt::channel<Notification>(worktree_gate::kHandoffCapacity);
    WorktreeSession session = settle("quiet.json", picker_choice(), events_tx, queue_tx);

    // Running out of time is not an error: the session comes back without a directory and keeps
    // the backlog gathered so far.
    EXPECT_EQ(session.cwd, std::nullopt);
    EXPECT_EQ(session.worktree, std::nullopt);
    EXPECT_EQ(methods_of(session.backlog), std::vector<std::string>{"warning"});
    EXPECT_EQ(session.attach, (Attach{Attach::Fresh{}}));
    // The unknown directory is sent as an explicit null, not left out.
    EXPECT_EQ(sent("session/list"), (std::vector<Json>{Json{{"cwd", nullptr}}}));
    EXPECT_TRUE(sent("session/resume").empty());

    // No waiting is needed, since the listing event is sent before settle() returns.
    auto listed = events_rx.try_recv();
    ASSERT_TRUE(listed);
    auto* sessions = std::get_if<StartupEvent::SessionsListed>(&listed->kind);
    ASSERT_NE(sessions, nullptr);
    EXPECT_EQ(*sessions->listed, (Json{{"sessions", Json::array()}}));
}

// The failed entry surfaces as an exception carrying its own message, and it does so before the
// listing, so no session/list goes out even though continue was chosen.
TEST_F(WorktreeSettleTest, FailedWorktreeEntryFailsWithItsMessage) {
    auto [events_tx, events_rx] = event_channel();
    auto [queue_tx, queue_rx] = rt::channel<Notification>(worktree_gate::kHandoffCapacity);
    try {
        settle("failed.json", continue_choice(), events_tx, queue_tx);
        // Reached just when nothing was thrown; without it a silent success would slip through to
        // the last check.
        FAIL() << "settling should fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.full(), "fatal: not a git repository");
    }
    EXPECT_TRUE(sent("session/list").empty());
}

// The handoff is checked even though the session was never started: an empty Json stands for the
// state, and the error still names the missing stream.
TEST_F(WorktreeSettleTest, WithoutHandoffFails) {
    auto spawned = start(worktree_fixture("settled.json"));
    auto [events_tx, events_rx] = event_channel();
    try {
        run(settle_worktree_session(*spawned.client, events_tx, config(), continue_choice(), std::nullopt, Json(),
                                    std::nullopt, std::nullopt));
        FAIL() << "settling should fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.full(), "a worktree run hands its notification stream to the handshake");
    }
}

TEST(AbsorbUntilSettled, StreamEndKeepsTheBacklogInOrder) {
    asio::io_context io;
    auto [tx, rx] = rt::channel<Notification>(8);
    // Three messages fit into the capacity of 8, so they can be queued before anyone reads.
    // Clearing tx then ends the stream behind them.
    for (const char* m : {"a", "b", "c"}) ASSERT_TRUE(tx.try_send(Notification{m, Json{{"n", m}}}));
    tx = {};
    std::optional<worktree_gate::SettleResult> result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The deadline is an hour away while io runs for ten seconds at most, so a result has
            // to come from the end of the stream, not from a timeout.
            result = co_await worktree_gate::absorb_until_settled(rx, rt::Clock::now() + std::chrono::hours(1));
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    // Two layers are tested: the outer optional stays empty if the coroutine is still waiting, and
    // the inner result is true when settling did not fail.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->first.cwd, std::nullopt);
    std::vector<std::string> order;
    for (const auto& n : (*result)->second.backlog) order.push_back(n.method);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace qarv::startup::attach
