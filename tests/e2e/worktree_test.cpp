// Leaving a run that created a git worktree with changes: after the screen is
// given back, qarv asks "Remove worktree? [y/N] " on the terminal and removes
// the worktree only after a yes. The worktree is a real one, made in a scratch
// repository under the home's "worktrees" folder; the stand-in app-server
// removes it with git when it is asked to force the removal.
#include <gtest/gtest.h>

#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kQuestion = "Remove worktree? [y/N]";

bool git(const std::string& args) {
    const std::string command = "git -c user.email=t@example.org -c user.name=t " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class WorktreeRun {
public:
    WorktreeRun() {
        const fs::path home = scratch_.path() / "home";
        repo_ = scratch_.path() / "repo";
        worktree_ = home / "worktrees" / "wt1";
        fs::create_directories(home / "worktrees");
        fs::create_directories(repo_);
        scratch_.write("repo/README", "hello\n");
        ok_ = git("-C " + repo_.native() + " init -q") && git("-C " + repo_.native() + " add README") &&
              git("-C " + repo_.native() + " commit -q -m first") &&
              git("-C " + repo_.native() + " worktree add -q -b wt1 " + worktree_.native());
        if (!ok_) return;
        scratch_.write("home/worktrees/wt1/notes.txt", "not committed\n");  // the change that makes it dirty

        const std::string path = worktree_.native();
        Json worktree{{"name", "wt1"}, {"branch", "wt1"}, {"path", path}, {"created", true}};
        Json fixture{{"replies", Json::array({
            {{"method", "session/start"}, {"agent", true}, {"then", Json::array({
                {{"type", "notify"}, {"method", "session/updated"}, {"params", {
                    {"sessionId", "replay-session-1"},
                    {"patch", Json::array({{{"op", "replace"}, {"path", "/cwd"}, {"value", path}},
                                           {{"op", "replace"}, {"path", "/worktree"}, {"value", worktree}}})}}}}})}},
            {{"method", "workspace/git/worktrees/remove"}, {"match", {{"inspect", true}}},
             {"result", {{"outcome", "kept_dirty"}, {"reasons", Json::array({"untracked files"})}, {"branchCreated", true}}}},
            // The removal itself: git does it, then the reply reports it.
            {{"method", "workspace/git/worktrees/remove"}, {"match", {{"force", true}}}, {"delayMs", 500},
             {"before", Json::array({{{"type", "grandchild"},
                                      {"argv", Json::array({"git", "-C", repo_.native(), "worktree", "remove", "--force", path})}}})},
             {"result", {{"outcome", "removed"}, {"branchDeleted", false}, {"branchCreated", true}}}},
        })}};
        session_.emplace(qarv::test::QarvOptions{.fixture = fixture.dump(),
                                                 .args = {"--worktree", "wt1"},
                                                 .workspace = scratch_.path()});
    }

    bool ready() const { return ok_; }
    qarv::test::PtyScreen& screen() { return session_->screen(); }
    const fs::path& worktree() const { return worktree_; }
    std::vector<Json> removals() const { return session_->sent_params("workspace/git/worktrees/remove"); }

    // Quits from the empty composer once the screen is up and the session
    // exists (a worktree run reads its config before the screen opens), and
    // waits for the question.
    bool quit_to_the_question() {
        if (!session_->wait_started()) return false;
        auto& screen = session_->screen();
        screen.send("\x03");
        if (!screen.wait_for_text("again to quit", 10s)) return false;
        screen.send("\x03");
        return screen.wait_for_text(kQuestion, 20s);
    }
    std::optional<int> wait_exit() { return session_->wait_exit(20s); }
    // What qarv wrote after the question.
    std::string after_question() const {
        const std::string& out = session_->screen().output();
        const auto at = out.rfind(kQuestion);
        return at == std::string::npos ? std::string() : out.substr(at + std::string(kQuestion).size() + 1);
    }

private:
    qarv::test::ScratchDir scratch_;
    fs::path repo_;
    fs::path worktree_;
    std::optional<qarv::test::QarvSession> session_;
    bool ok_ = false;
};

TEST(WorktreeCleanup, TheAnswerDecidesWhetherTheWorktreeIsRemoved) {
    struct Case {
        const char* answer;
        bool removed;
        const char* line;
    };
    for (const Case& c : {Case{"y\r", true, "Removed worktree: "}, Case{"n\r", false, "Keeping worktree: "}}) {
        SCOPED_TRACE(c.answer);
        WorktreeRun run;
        ASSERT_TRUE(run.ready()) << "git could not make the scratch worktree";
        auto& screen = run.screen();
        ASSERT_TRUE(run.quit_to_the_question()) << screen.screen_text();
        EXPECT_TRUE(fs::exists(run.worktree())) << "nothing is removed before the answer";
        ASSERT_EQ(run.removals().size(), 1u) << "only the inspection so far";
        screen.send(c.answer);
        ASSERT_EQ(run.wait_exit(), 0) << screen.screen_text();
        EXPECT_NE(screen.screen_text().find(std::string(c.line) + run.worktree().native()), std::string::npos)
            << screen.screen_text();
        const auto sent = run.removals();
        if (c.removed) {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1], (Json{{"cwd", run.worktree().native()}, {"force", true}}))
                << "a branch this run created is not asked about";
            EXPECT_TRUE(screen.wait_until([&] { return !fs::exists(run.worktree()); }, 10s)) << "the worktree is gone";
        } else {
            EXPECT_EQ(sent.size(), 1u) << "no removal after a no";
            EXPECT_TRUE(fs::exists(run.worktree() / "notes.txt")) << "the worktree and its change are kept";
        }
    }
}

TEST(WorktreeCleanup, AnInterruptAtTheQuestionRemovesNothingAndGivesTheTerminalBack) {
    WorktreeRun run;
    ASSERT_TRUE(run.ready()) << "git could not make the scratch worktree";
    auto& screen = run.screen();
    ASSERT_TRUE(run.quit_to_the_question()) << screen.screen_text();
    screen.send("y");  // typed, not confirmed
    ASSERT_TRUE(screen.wait_until([&] { return run.after_question().find('y') != std::string::npos; }, 5s));
    ::kill(screen.pid(), SIGINT);
    const auto status = run.wait_exit();
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    const std::string rest = run.after_question();
    EXPECT_TRUE(rest.starts_with("y\n") || rest.starts_with("y\r\n")) << "the question ends with a line feed: " << rest;
    EXPECT_EQ(run.removals().size(), 1u) << "only the inspection: no answer is no";
    EXPECT_TRUE(fs::exists(run.worktree() / "notes.txt"));
    // Raw mode was left: the terminal echoes and reads lines again.
    termios mode{};
    if (screen.terminal_mode(mode)) {
        EXPECT_NE(mode.c_lflag & ECHO, 0u);
        EXPECT_NE(mode.c_lflag & ICANON, 0u);
    }
}

}  // namespace
