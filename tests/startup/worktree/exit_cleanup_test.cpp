/*
 * Checks how a worktree is disposed of at exit, from the single pieces up to the whole dialogue.
 * The first tests call the answer parser, the key reader, the line builders and the path check
 * directly, with pipes and a scratch directory in place of a terminal and a home. CleanupTest then
 * runs cleanup_with against a replayed app-server: clean() scripts the replies and the yes/no
 * answers and captures standard error, while asked collects the questions and removals() reads the
 * requests back from the recording. A test therefore calls clean() first and compares these traces
 * afterwards.
 */
#include "startup/worktree/worktree_exit_cleanup.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <thread>

#include "event_loop/app.hpp"
#include "support/replay_client.hpp"
#include "startup/worktree/replay_fixture.hpp"
#include "startup/worktree/worktree_exit.hpp"

namespace qarv::worktree_exit {
namespace {

using server::json::Json;
using worktree::WorktreeInfo;
using worktree_gate::testing::StderrCapture;
namespace fs = std::filesystem;

// The accepted words depend on the question: "remove" passes for the removal question but not for
// the branch question, and "delete" the other way round. Case and surrounding blanks don't matter,
// the no-break space U+00A0 included, but the whole answer has to match, so "yes please" is a no.
// An empty answer is a no as well, in line with the capital N of the prompt.
TEST(WorktreeAnswer, WhatCountsAsYes) {
    const struct {
        const char* question;
        const char* answer;
        bool yes;
    } cases[] = {
        {"Remove worktree? [y/N] ", "YES", true},
        {"Remove worktree? [y/N] ", " y ", true},
        {"Remove worktree? [y/N] ", "\u00a0y\t", true},
        {"Remove worktree? [y/N] ", "Remove", true},
        {"Remove worktree? [y/N] ", "ja", false},
        {"Remove worktree? [y/N] ", "delete", false},
        {"Remove worktree? [y/N] ", "", false},
        {"Remove worktree? [y/N] ", "yes please", false},
        {"Also delete branch 'b'? [y/N] ", "delete", true},
        {"Also delete branch 'b'? [y/N] ", "remove", false},
        {"Also delete branch 'b'? [y/N] ", "y", true},
        {"Also delete", "Delete", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_yes(c.question, c.answer), c.yes) << c.question << " / " << c.answer;
}

// Feeds `bytes` to read_answer through a pipe; returns the answer and the echo.
std::pair<std::optional<std::string>, std::string> answer_of(const std::string& bytes, bool wake = false) {
    // Three pipes stand in for the terminal's input, its echo and the wake signal. The input is
    // written in full before the reader runs, which needs no second thread because the test
    // strings are far smaller than a pipe's buffer.
    int in[2], echo[2], w[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(echo), 0);
    EXPECT_EQ(::pipe(w), 0);
    (void)!::write(in[1], bytes.data(), bytes.size());
    if (wake) (void)!::write(w[1], "x", 1);
    ::close(in[1]);
    // With the write end closed above, read_answer meets end of input after the last byte. Were it
    // still open, input without Enter or a cancel key, such as "y", would leave the call waiting.
    auto answer = read_answer(in[0], w[0], echo[1]);
    ::close(echo[1]);
    std::string echoed;
    char buf[256];
    // read returns 0 only once the echo pipe has no write end left, so echo[1] has to be closed
    // before this loop or it would block.
    for (ssize_t n; (n = ::read(echo[0], buf, sizeof buf)) > 0;) echoed.append(buf, static_cast<std::size_t>(n));
    for (int fd : {in[0], echo[0], w[0], w[1]}) ::close(fd);
    return {answer, echoed};
}

// Backspace (0x7f) echoes a step back, a blank and another step back: "yx" and Backspace give the
// echo "yx\b \b" and the answer "y". The bytes c3 a9 form one character, so a single Backspace
// drops both and echoes one erase sequence. Cancelling and end of input both yield nullopt, even
// when "y" was typed before.
TEST(WorktreeAnswer, ReadingKeys) {
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> answer;
        std::string echo;
    } cases[] = {
        {"typed and Enter", "yes\r", "yes", "yes"},
        {"Ctrl+J ends too", "y\n", "y", "y"},
        {"Backspace removes the last character", "yx\x7f\r", "y", "yx\b \b"},
        {"Backspace on nothing writes nothing", "\x7f\x7fy\r", "y", "y"},
        {"multi-byte character removed whole", "y\xc3\xa9\x7f\r", "y", "y\xc3\xa9\b \b"},
        {"Ctrl+C cancels", "y\x03", std::nullopt, "y"},
        {"Ctrl+D cancels", "\x04", std::nullopt, ""},
        {"other Ctrl keys are ignored", "\x01y\r", "y", "y"},
        {"end of input", "y", std::nullopt, "y"},
    };
    for (const auto& c : cases) {
        auto [answer, echo] = answer_of(c.bytes);
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(echo, c.echo) << c.name;
    }
}

// in[1] stays open and nothing is written to it, so neither a key nor end of input can release the
// reader; the wake byte has to.
TEST(WorktreeAnswer, AWakeEndsTheReaderWithoutAnAnswer) {
    int in[2], w[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(w), 0);
    // Starts out filled, so the check for an empty answer proves that the reader assigned nullopt.
    // It is read after join(), which orders the thread's write before the check.
    std::optional<std::string> answer = "unset";
    std::thread reader([&] { answer = read_answer(in[0], w[0], -1); });
    (void)!::write(w[1], "x", 1);
    reader.join();  // returns: the reader is not left blocked on the terminal
    EXPECT_FALSE(answer);
    for (int fd : {in[0], in[1], w[0], w[1]}) ::close(fd);
}

TEST(WorktreeLines, OutcomesAndReasons) {
    const WorktreeInfo wt{"fix", "feat", "/h/worktrees/fix", true};
    const auto r = [](std::string outcome) {
        WorktreeRemoveResponse x;
        x.outcome = std::move(outcome);
        return x;
    };
    auto removed = r("removed");
    EXPECT_EQ(outcome_lines(wt, removed), (std::vector<StyledLine>{{kDim, "Removed worktree: /h/worktrees/fix"},
                                                                   {kDim, "Kept branch: feat"}}));
    // With the branch deleted too, nothing was kept, so the second line disappears.
    removed.branch_deleted = true;
    EXPECT_EQ(outcome_lines(wt, removed), (std::vector<StyledLine>{{kDim, "Removed worktree: /h/worktrees/fix"}}));
    // holders is not set yet, and the line then leaves the number out; with 2 it reads "in use by
    // 2 other session(s)".
    auto in_use = r("kept_in_use");
    EXPECT_EQ(outcome_lines(wt, in_use),
              (std::vector<StyledLine>{{kDim, "Keeping worktree /h/worktrees/fix: in use by other session(s)"}}));
    in_use.holders = 2;
    EXPECT_EQ(outcome_lines(wt, in_use),
              (std::vector<StyledLine>{{kDim, "Keeping worktree /h/worktrees/fix: in use by 2 other session(s)"}}));
    // With no detail in the response, the text falls back to the outcome itself, its underscore
    // turned into a blank: "kept_error" becomes "kept error".
    auto error = r("kept_error");
    EXPECT_EQ(outcome_lines(wt, error),
              (std::vector<StyledLine>{{kYellow, "Could not remove worktree: kept error"}}));
    auto dirty = r("kept_dirty");
    dirty.reasons = {"uncommitted changes", "unpushed commits"};
    EXPECT_EQ(removal_reason(dirty), "uncommitted changes, unpushed commits");
    // An outcome without a known text gives no lines rather than an error.
    EXPECT_TRUE(outcome_lines(wt, r("gone")).empty());
    EXPECT_EQ(forced_progress_line(wt, removed), std::optional<std::string>("Removing worktree: /h/worktrees/fix"));
    EXPECT_FALSE(forced_progress_line(wt, dirty));
}

// The path check goes by where a path really leads, not by its spelling. A path qualifies when it
// exists and resolves to something below the root; the root itself does not count. A tracked
// worktree, if given, must resolve to the same directory.
TEST(WorktreePath, OnlyInsideTheWorktreesFolder) {
    qarv::test::ScratchDir dir;
    const fs::path root = dir.path() / "home" / "worktrees";
    fs::create_directories(root / "wt1");
    fs::create_directories(dir.path() / "outside");
    // The two symlinks cross the border in opposite directions: link sits inside the root and
    // leads out, alias sits outside and leads in.
    fs::create_symlink(dir.path() / "outside", root / "link");
    fs::create_symlink(root / "wt1", dir.path() / "alias");
    const auto info = [](const fs::path& p) { return WorktreeInfo{"n", "b", p.string(), true}; };
    const struct {
        const char* name;
        fs::path path;
        std::optional<fs::path> tracked;
        bool ok;
    } cases[] = {
        {"inside", root / "wt1", std::nullopt, true},
        {"inside through a symlink", dir.path() / "alias", std::nullopt, true},
        {"tracked and the same", root / "wt1", dir.path() / "alias", true},
        {"the folder itself", root, std::nullopt, false},
        {"outside", dir.path() / "outside", std::nullopt, false},
        {"symlink leading out", root / "link", std::nullopt, false},
        {"dot-dot out", root / "wt1" / ".." / ".." / "..", std::nullopt, false},
        {"missing", root / "nope", std::nullopt, false},
        {"a sibling with the root as prefix", dir.path() / "home" / "worktrees-x", std::nullopt, false},
        {"tracked elsewhere", root / "wt1", dir.path() / "outside", false},
    };
    // This sibling has to exist, or its row would fail merely for being missing. Its name begins
    // with "worktrees", so a plain string prefix comparison would wrongly accept it.
    fs::create_directories(dir.path() / "home" / "worktrees-x");
    for (const auto& c : cases) {
        std::optional<WorktreeInfo> tracked;
        if (c.tracked) tracked = info(*c.tracked);
        EXPECT_EQ(removable_path(info(c.path), tracked, root), c.ok) << c.name;
    }
    // Without a root nothing is removable, not even the path that passed in the first row.
    EXPECT_FALSE(removable_path(info(root / "wt1"), std::nullopt, std::nullopt)) << "no home";
}

class CleanupTest : public server::process::testing::ReplayClientTest {
protected:
    // Sets up a run that created worktree "fix" on branch "feat", both as the configured request
    // and as the resulting record. The directory is really made, because a missing path is not
    // removable.
    void SetUp() override {
        root = dir.path() / "home" / "worktrees";
        fs::create_directories(root / "fix");
        app.agent_config.worktree = server::types::WorktreeCreate{"feat", "fix"};
        app.worktree = WorktreeInfo{"fix", "feat", (root / "fix").string(), true};
    }

    // Runs the clean-up with the scripted answers; what it wrote on standard error.
    std::string clean(Json replies, std::deque<bool> answers) {
        Json fixture = {{"version", 1}, {"builtinAgent", false}, {"replies", std::move(replies)}};
        auto spawned = start(fixture);
        auto shutdown = server::signal::install(io.get_executor());
        // Replaces the prompt: logs the question, then takes the next scripted answer. Once the
        // script is used up the answer is no, so an unexpected question shows in asked without
        // approving a removal.
        Ask ask = [&](std::string question) -> asio::awaitable<bool> {
            asked.push_back(question);
            bool yes = !answers.empty() && answers.front();
            if (!answers.empty()) answers.pop_front();
            co_return yes;
        };
        // Starts after the app-server was launched, so the text covers just the clean-up. If run()
        // throws, the destructor still gives standard error back.
        StderrCapture capture(dir.path() / "stderr.txt");
        // The temporary lambda lives until the end of this full expression, so its captures stay
        // valid while run() drives the coroutine.
        run([&]() -> asio::awaitable<bool> {
            co_await cleanup_with(app, *spawned.client, shutdown, ask, root);
            co_return true;
        }());
        return capture.text();
    }

    // The params of every removal request the app-server received.
    std::vector<Json> removals() const {
        std::vector<Json> out;
        for (const auto& line : recorded()) {
            Json j = Json::parse(line);
            // The default "" covers recorded lines that carry no method.
            if (j.value("method", "") == "workspace/git/worktrees/remove") out.push_back(j["params"]);
        }
        return out;
    }

    // The condition on /inspect ties this reply to the inspection. remove_reply has no condition,
    // and the tests list it after this one.
    static Json inspect_reply(Json result) {
        return Json{{"method", "workspace/git/worktrees/remove"}, {"match", {{"/inspect", true}}}, {"result", result}};
    }
    static Json remove_reply(Json result) {
        return Json{{"method", "workspace/git/worktrees/remove"}, {"result", result}};
    }
    std::string path() const { return (root / "fix").string(); }

    fs::path root;
    app::App app;
    // Questions in the order they came; the list keeps growing if a test calls clean() twice.
    std::vector<std::string> asked;
};

// The inspection's "removed" is a forecast: the actual removal is a second request, sent without a
// question because nothing would be lost.
TEST_F(CleanupTest, ACleanWorktreeIsRemovedWithoutForce) {
    const std::string err = clean(
        Json::array({inspect_reply({{"outcome", "removed"}}), remove_reply({{"outcome", "removed"}})}), {});
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(removals().size(), 2u);
    EXPECT_EQ(removals()[0], (Json{{"cwd", path()}, {"inspect", true}}));
    // Comparing the whole object also proves that force and deleteBranch are absent.
    EXPECT_EQ(removals()[1], (Json{{"cwd", path()}}));
    EXPECT_EQ(err, "Removing worktree: " + path() + "\nRemoved worktree: " + path() + "\nKept branch: feat\n")
        << "no escape sequences when standard error is a file";
}

// With branchCreated false the branch gets a question of its own. The answers yes and no turn into
// force = true and deleteBranch = false in one request.
TEST_F(CleanupTest, DirtyWorktreeOnAnAttachedBranch) {
    const Json dirty = {{"outcome", "kept_dirty"}, {"reasons", {"A", "B"}}, {"branchCreated", false}};
    const std::string err = clean(
        Json::array({inspect_reply(dirty), remove_reply({{"outcome", "removed"}, {"branchDeleted", false}})}),
        {true, false});
    EXPECT_EQ(asked, (std::vector<std::string>{"Remove worktree? [y/N] ", "Also delete branch 'feat'? [y/N] "}));
    ASSERT_EQ(removals().size(), 2u);
    EXPECT_EQ(removals()[1].dump(), Json({{"cwd", path()}, {"force", true}, {"deleteBranch", false}}).dump());
    // rfind with position 0 can match just at the start, so this is a prefix check: the reasons
    // are written before anything else.
    EXPECT_EQ(err.rfind("Worktree 'fix' has A, B.\n", 0), 0u);
}

// With branchCreated true the second question is dropped, and the request leaves deleteBranch out
// instead of sending a value for it.
TEST_F(CleanupTest, DirtyWorktreeOnACreatedBranchAsksOnce) {
    const Json dirty = {{"outcome", "kept_dirty"}, {"reasons", {"A"}}, {"branchCreated", true}};
    clean(Json::array({inspect_reply(dirty), remove_reply({{"outcome", "removed"}})}), {true});
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_EQ(removals().size(), 2u);
    EXPECT_FALSE(removals()[1].contains("deleteBranch"));
    EXPECT_EQ(removals()[1]["force"], true);
}

TEST_F(CleanupTest, NoKeepsTheWorktree) {
    const Json dirty = {{"outcome", "kept_dirty"}, {"reasons", {"A"}}};
    const std::string err = clean(Json::array({inspect_reply(dirty)}), {false});
    EXPECT_EQ(removals().size(), 1u) << "only the inspection";
    EXPECT_NE(err.find("Keeping worktree: " + path() + "\n"), std::string::npos);
}

// The inspection settles the matter here: its holder count goes into the line and no removal
// request follows.
TEST_F(CleanupTest, InUseAndErrors) {
    EXPECT_EQ(clean(Json::array({inspect_reply({{"outcome", "kept_in_use"}, {"holders", 2}})}), {}),
              "Keeping worktree " + path() + ": in use by 2 other session(s)\n");
    EXPECT_EQ(removals().size(), 1u);
}

// Both cases stop before the inspection, so a scripted reply that would allow removal goes unused.
// The outside directory exists, which leaves its location as the ground for refusal.
TEST_F(CleanupTest, NothingIsSentForAPathOutsideOrAReusedWorktree) {
    fs::create_directories(dir.path() / "elsewhere");
    app.worktree->path = (dir.path() / "elsewhere").string();
    EXPECT_EQ(clean(Json::array({inspect_reply({{"outcome", "removed"}})}), {}), "");
    EXPECT_TRUE(removals().empty());

    // The path is acceptable again, so created = false alone has to stop the clean-up.
    app.worktree->path = path();
    app.worktree->created = false;
    EXPECT_EQ(clean(Json::array({inspect_reply({{"outcome", "removed"}})}), {}), "");
    EXPECT_TRUE(removals().empty());
}

// The reply is withheld, so the clean-up has to end by itself, silently and without going on to a
// removal; the one recorded request is the inspection.
TEST_F(CleanupTest, AnUnansweredInspectionEndsTheCleanUp) {
    const std::string err = clean(
        Json::array({Json{{"method", "workspace/git/worktrees/remove"}, {"noReply", true}}}), {});
    EXPECT_EQ(err, "");
    EXPECT_EQ(removals().size(), 1u);
}

}  // namespace
}  // namespace qarv::worktree_exit
