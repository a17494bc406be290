// Running the upgrade commands against stand-in `uv` and `brew` scripts, and
// reading their outcomes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "support/run_task.hpp"
#include "support/scratch.hpp"
#include "update_notifier/upgrade.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qarv::update_notifier;
using update::UpdateCommandOutcome;
using gateway::UpdateSource;
using namespace std::chrono_literals;

class UpgradeRunTest : public ::testing::Test {
protected:
    UpgradeRunTest() {
        fs::create_directories(bin());
        settings.search_path = bin().string();
    }
    fs::path bin() const { return scratch.path() / "bin"; }
    // The script's record file; whether it exists tells a test if the program ran at all.
    fs::path rec(const std::string& name) const { return scratch.path() / (name + ".rec"); }
    // Writes a shell script that first records its arguments, working folder, standard input and
    // the colour and Homebrew variables, then runs the given body. The recording comes first so
    // that it survives a body that exits early or is stopped. The variables are sorted to give a
    // stable text, and reading /proc ties this to Linux.
    void tool(const std::string& name, const std::string& body) const {
        const fs::path p = bin() / name;
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete before it becomes executable.
        std::ofstream(p) << "#!/bin/sh\n"
                         << "{ echo \"argv=$*\"; echo \"cwd=$(pwd)\"; echo \"stdin=$(readlink /proc/self/fd/0)\"; "
                         << "env | grep -E '^(NO_COLOR|FORCE_COLOR|CLICOLOR_FORCE|HOMEBREW_NO_AUTO_UPDATE)=' | sort; } > '"
                         << rec(name).string() << "'\n"
                         << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // The flag is the starting value of the watch, so true means cancelled before do_update
    // begins. The sender stays alive until the run has finished.
    std::vector<UpdateCommandOutcome> run(bool cancelled = false) {
        auto [tx, rx] = qarv::rt::watch<bool>(io.get_executor(), cancelled);
        return qarv::test::run_task(io, update::do_update(rx, settings));
    }

    qarv::test::ScratchDir scratch;
    tools::Settings settings;
    asio::io_context io;
};

TEST_F(UpgradeRunTest, RunsBothCommandsAsArgumentVectors) {
    // Set in the test's own environment to show that it is not passed on: the records below
    // contain NO_COLOR but no FORCE_COLOR.
    qarv::test::ScopedEnv force("FORCE_COLOR", "1");
    tool("uv", "echo '  Updated zorvane-qarv v2.26.0 -> v2.27.0'; echo 'warn ' >&2");
    // Octal 377 is the byte 0xFF, which is never valid UTF-8. It has to come out as the
    // replacement character U+FFFD, the bytes EF BF BD. The exit code 1 marks the outcome as
    // failed but keeps its output.
    tool("brew", "printf 'bad \\377 byte\\n\\n'; exit 1");
    auto outcomes = run();
    ASSERT_EQ(outcomes.size(), 2u);
    // Standard error follows standard output on a new line. Trailing blanks are cut, while the
    // leading ones of the uv line stay.
    EXPECT_EQ(outcomes[0], (UpdateCommandOutcome{"uv tool upgrade zorvane-qarv",
                                                 "  Updated zorvane-qarv v2.26.0 -> v2.27.0\nwarn", true}));
    EXPECT_EQ(outcomes[1], (UpdateCommandOutcome{"brew upgrade zorvane-qarv", "bad \xEF\xBF\xBD byte", false}));
    // "upgrade" and the tool name arrive as plain arguments, the working folder is the root, and
    // standard input is /dev/null, so a prompt cannot wait for an answer.
    EXPECT_EQ(qarv::test::read_file(rec("uv")), "argv=tool upgrade zorvane-qarv\ncwd=/\nstdin=/dev/null\n"
                                "HOMEBREW_NO_AUTO_UPDATE=1\nNO_COLOR=1\n");
    EXPECT_EQ(qarv::test::read_file(rec("brew")), "argv=upgrade zorvane-qarv\ncwd=/\nstdin=/dev/null\n"
                                  "HOMEBREW_NO_AUTO_UPDATE=1\nNO_COLOR=1\n");
    EXPECT_TRUE(update::any_command_upgraded(outcomes, UpdateSource::Uv));
    EXPECT_EQ(update::upgraded_version(outcomes, UpdateSource::Uv), "2.27.0");
}

// Both commands still get an outcome, so callers can rely on two entries, and the missing record
// files show that neither script was started.
TEST_F(UpgradeRunTest, CancelledBeforeTheStartRunsNothing) {
    tool("uv", "true");
    tool("brew", "true");
    auto outcomes = run(true);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.output, "update cancelled");
        EXPECT_FALSE(o.success);
    }
    EXPECT_FALSE(fs::exists(rec("uv")));
    EXPECT_FALSE(fs::exists(rec("brew")));
    EXPECT_EQ(update::not_updated_reason(outcomes, UpdateSource::Uv), "update cancelled");
}

// A program lying in the current folder must not be picked up, since the updater may be started
// inside a project that happens to hold a file named uv.
TEST_F(UpgradeRunTest, MissingProgramsAndTheWorkingFolderAreNotRun) {
    const fs::path project = scratch.path() / "project";
    fs::create_directories(project);
    std::ofstream(project / "uv") << "#!/bin/sh\ntouch '" << (scratch.path() / "ran").string() << "'\n";
    fs::permissions(project / "uv", fs::perms::owner_all);
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early.
    const fs::path saved = fs::current_path();
    fs::current_path(project);
    // Both "." and an empty entry conventionally mean the current folder in a search path. They
    // have to be skipped, leaving only bin, which holds no scripts here.
    settings.search_path = ".:" + bin().string() + "::";
    auto outcomes = run();
    fs::current_path(saved);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], (UpdateCommandOutcome{"uv tool upgrade zorvane-qarv", "uv: not found", false}));
    EXPECT_EQ(outcomes[1], (UpdateCommandOutcome{"brew upgrade zorvane-qarv", "brew: not found", false}));
    EXPECT_FALSE(fs::exists(scratch.path() / "ran"));
}

TEST_F(UpgradeRunTest, CancelMidRunStopsTheGroup) {
    const fs::path pids = scratch.path() / "pids";
    const fs::path term = scratch.path() / "term";
    // The sleep runs in the background and the shell waits for it, because a shell runs a trap at
    // once during wait but only after a foreground command has ended. The file receives the pid of
    // the sleep, not of the shell.
    tool("uv", "trap 'echo TERM > \"" + term.string() + "\"; exit 143' TERM\necho 'Resolving...'\n"
               "sleep 30 & echo $! > '" + pids.string() + "'\nwait");
    tool("brew", "true");
    auto [tx, rx] = qarv::rt::watch<bool>(io.get_executor(), false);
    // Cancel once the stand-in has started its own child.
    auto cancel_when_started = [&]() -> asio::awaitable<void> {
        while (!fs::exists(pids) || qarv::test::read_file(pids).empty()) co_await qarv::rt::sleep_for(20ms);
        tx.send(true);
    };
    // Spawned before run_task, which drives the context both coroutines share. The lambda is a
    // named local because its coroutine reads the captures through it; a temporary would be gone
    // at the first resume.
    asio::co_spawn(io, cancel_when_started(), asio::detached);
    const auto start = std::chrono::steady_clock::now();
    auto outcomes = qarv::test::run_task(io, update::do_update(rx, settings));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].success);
    // A command stopped midway keeps the output it had produced; only the one that never started
    // says "update cancelled".
    EXPECT_EQ(outcomes[0].output, "Resolving...");
    EXPECT_EQ(outcomes[1].output, "update cancelled");
    EXPECT_FALSE(fs::exists(rec("brew")));
    // Shows that the script got a TERM signal it could handle, not an immediate kill.
    EXPECT_EQ(qarv::test::read_file(term), "TERM\n");
    // Well under the 30 seconds of the sleep, so the run cannot have waited for it to end by
    // itself.
    EXPECT_LT(took, 10s);
    // The grandchild has to go as well, which means the whole process group was stopped and not
    // just the shell. It may take a moment to disappear, so it is polled for up to 5 seconds.
    const pid_t child = std::stoi(qarv::test::read_file(pids));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!qarv::test::process_gone(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(qarv::test::process_gone(child));
}

// Blanks are cut from the end of each part only, and the newline between the parts appears only if
// both hold text.
TEST(UpgradeOutcomes, CombinedOutput) {
    const struct {
        const char* out;
        const char* err;
        const char* want;
    } cases[] = {
        {"done\n\n\n", "", "done"},
        {"", "word ", "word"},
        {"  spaced\n", "err\n", "  spaced\nerr"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(update::combine_command_output(c.out, c.err), c.want) << c.out;
}

// Evidence ignores case but wants exact spacing after "==>", so two blanks there fail. The version
// is the first word after the last arrow: "a -> b -> v2.26.0-1" gives "2.26.0-1", as written and
// not in canonical form. Leading lower-case v's are dropped, a capital V stays, and a word that is
// not a version gives nothing. An arrow on a line without evidence, such as "Resolved", is
// ignored.
TEST(UpgradeOutcomes, EvidenceAndVersions) {
    const struct {
        const char* line;
        bool evidence;
        std::optional<std::string> version;
    } cases[] = {
        {"  UPDATED Zorvane-Qarv", true, std::nullopt},
        {"==> Upgrading zorvane-qarv 2.26.0 -> 2.27.0", true, "2.27.0"},
        {"==>  Upgrading zorvane-qarv", false, std::nullopt},
        {"Updated zorvane-qarv-extra", true, std::nullopt},
        {"Updated zorvane-qarv a -> b -> v2.26.0-1", true, "2.26.0-1"},
        {"Updated zorvane-qarv -> vv2.26.0 now", true, "2.26.0"},
        {"Updated zorvane-qarv -> V2.26.0", true, "V2.26.0"},
        {"Updated zorvane-qarv -> latest", true, std::nullopt},
        {"Resolved zorvane-qarv -> 2.27.0", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(update::upgrade_evidence_in_line(c.line), c.evidence);
        EXPECT_EQ(update::version_after_arrow(c.line), c.version);
    }
}

TEST(UpgradeOutcomes, ReadingBySource) {
    const std::vector<UpdateCommandOutcome> uv_upgraded = {
        {"uv tool upgrade zorvane-qarv", "Updated zorvane-qarv v2.25.0 -> v2.26.0", true},
        {"brew upgrade zorvane-qarv", "sh: brew: not found", false},
    };
    // The arrow stands on the line after the evidence, so the upgrade is recognised but no version
    // is reported.
    const std::vector<UpdateCommandOutcome> brew_upgraded = {
        {"uv tool upgrade zorvane-qarv", "error: not installed\nmore", false},
        {"brew upgrade zorvane-qarv", "==> Upgrading zorvane-qarv\n2.26.0 -> 2.27.0", true},
    };
    // The output starts with a newline, so its first line is empty although text follows.
    const std::vector<UpdateCommandOutcome> none_upgraded = {
        {"uv tool upgrade zorvane-qarv", "", false},
        {"brew upgrade zorvane-qarv", "\nAlready up-to-date", true},
    };
    const struct {
        const char* name;
        const std::vector<UpdateCommandOutcome>* outcomes;
        UpdateSource source;
        bool upgraded;
        std::optional<std::string> version;
        // Checked for upgraded rows too, where it is the line that holds the evidence; otherwise
        // it is the first line of the chosen output.
        std::string reason;
        bool own_succeeded;
    } cases[] = {
        {"uv install, brew missing", &uv_upgraded, UpdateSource::Uv, true, "2.26.0",
         "Updated zorvane-qarv v2.25.0 -> v2.26.0", true},
        {"brew install: its own failed command decides", &uv_upgraded, UpdateSource::Brew, false, std::nullopt,
         "sh: brew: not found", false},
        {"package index: the first successful evidence", &uv_upgraded, UpdateSource::PyPI, true, "2.26.0",
         "Updated zorvane-qarv v2.25.0 -> v2.26.0", true},
        {"brew upgrade without a version on its line", &brew_upgraded, UpdateSource::Brew, true, std::nullopt,
         "==> Upgrading zorvane-qarv", true},
        {"uv's failure first line", &brew_upgraded, UpdateSource::Uv, false, std::nullopt, "error: not installed",
         false},
        {"empty first line of a successful output", &none_upgraded, UpdateSource::PyPI, false, std::nullopt, "",
         true},
        {"own empty output falls to the successful one", &none_upgraded, UpdateSource::Uv, false, std::nullopt, "",
         false},
    };
    // For uv and brew the install's own command decides: with a brew install, a successful uv
    // upgrade still counts as not upgraded. For the package index either command may supply the
    // evidence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update::any_command_upgraded(*c.outcomes, c.source), c.upgraded);
        EXPECT_EQ(update::upgraded_version(*c.outcomes, c.source), c.version);
        EXPECT_EQ(update::not_updated_reason(*c.outcomes, c.source), c.reason);
        EXPECT_EQ(update::own_command_succeeded(*c.outcomes, c.source), c.own_succeeded);
    }
    // An empty list is valid input and leads to the general sentence, as there is no output to
    // quote.
    EXPECT_FALSE(update::any_command_upgraded({}, UpdateSource::Uv));
    EXPECT_EQ(update::upgraded_version({}, UpdateSource::Uv), std::nullopt);
    EXPECT_EQ(update::not_updated_reason({}, UpdateSource::Uv), "no update command reported an upgrade");
    // The bare word "uv" is not enough to be taken as the uv source and falls back to PyPI.
    EXPECT_EQ(update::command_source("uv"), UpdateSource::PyPI);
    EXPECT_EQ(update::command_source("brew upgrade x"), UpdateSource::Brew);
}

}  // namespace
