/*
 * Starts real shell processes and checks that a child handle gives the right exit status, leaves
 * no process of its group behind and passes on the intended directory, environment and signal
 * state. Most scripts print the pid of a background process first, so a test can follow both the
 * child and that grandchild. The tests read output with plain blocking reads and run the event
 * loop only to wait for or reap a child.
 */
#include "server/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.hpp"
#include "support/stand_ins.hpp"

namespace qarv::server::child {
namespace {

using namespace std::chrono_literals;

class ChildTest : public ::testing::Test {
protected:
    // Orphaned grandchildren are handed to this process, so the test can reap
    // them and tell "killed" from "left as a zombie".
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    // Throws when the start fails, which ends the test at once. Errors from the script go to the
    // test's own standard error.
    ChildHandle spawn_sh(const std::string& script) {
        Command command;
        command.program = "/bin/sh";
        command.args = {"-c", script};
        command.stderr_mode = Stdio::Inherit;
        auto handle = ChildHandle::spawn(io.get_executor(), command);
        if (!handle) throw std::system_error(handle.error());
        return std::move(*handle);
    }

    // One line of the child's standard output, read without the event loop.
    static std::string read_line(asio::posix::stream_descriptor& out) {
        // Reads byte by byte so that nothing after the newline is consumed and the next call
        // starts at the next line. End of input or an error also ends the line, returning what
        // came before it.
        std::string line;
        char c;
        while (::read(out.native_handle(), &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // True once `pid` no longer exists (reaped when it was ours); false after 10 s.
    static bool gone(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            ::waitpid(pid, nullptr, WNOHANG);
            // Signal 0 sends nothing and only asks whether the pid exists. A zombie still does,
            // which is why each round tries to reap it first; 1000 rounds of 10 ms make the 10
            // seconds.
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Handles are bound to this loop; as locals of the test bodies they are destroyed before it.
    asio::io_context io;
};

struct GraceCase {
    const char* name;
    const char* script;  // prints the pid of a grandchild left in the group first
    // Empty when the grace ran out and the child had to be killed.
    std::optional<ExitStatus> expected;
    bool runs_out_the_grace;
};

TEST_F(ChildTest, WaitWithGraceReturnsTheStatusOrKillsAndAlwaysClearsTheGroup) {
    // All three leave a `sleep 60` in the group. The last one replaces its shell with a `sleep 30`
    // that does not read its input, so closing the input does not end it.
    const GraceCase cases[] = {
        {"exits at the end of its input", "sleep 60 & echo $!; read x; exit 3", ExitStatus{3, {}},
         false},
        {"ends by a signal", "sleep 60 & echo $!; read x; kill -TERM $$",
         ExitStatus{{}, SIGTERM}, false},
        {"ignores the end of its input", "sleep 60 & echo $!; exec sleep 30", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildHandle handle = spawn_sh(c.script);
        // Taken now because the handle is moved into the wait further down.
        const pid_t child = handle.pid();
        // The child leads a group of its own, so killing that group does not touch the test
        // process.
        EXPECT_EQ(handle.pgid(), child);
        auto out = handle.take_stdout();
        ASSERT_TRUE(out);
        const pid_t grandchild = std::stoi(read_line(*out));
        // Destroying the descriptor closes our end, so the script's `read` returns and the script
        // goes on to its ending.
        handle.take_stdin().reset();  // end of input

        const auto start = std::chrono::steady_clock::now();
        const auto status =
            qarv::test::run_to_end(io, ChildHandle::wait_with_grace(std::move(handle)));
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(status, c.expected);
        if (c.runs_out_the_grace) {
            EXPECT_GE(took, 1s);   // the grace was given
            // Well under the 30 seconds the child would need, so it must have been killed.
            EXPECT_LT(took, 20s);  // and the child did not get to finish by itself
        }
        EXPECT_TRUE(gone(child));
        EXPECT_TRUE(gone(grandchild));
    }
}

TEST_F(ChildTest, KillNowKillsTheGroupAndTheHandleCanStillBeWaitedFor) {
    ChildHandle handle = spawn_sh("sleep 60 & echo $!; exec sleep 60");
    auto out = handle.take_stdout();
    const pid_t grandchild = std::stoi(read_line(*out));
    handle.kill_now();
    const auto status =
        qarv::test::run_to_end(io, ChildHandle::wait_with_grace(std::move(handle)));
    // A child killed beforehand reports its signal; the empty status is kept for a grace that ran
    // out.
    EXPECT_EQ(status, (ExitStatus{{}, SIGKILL}));
    EXPECT_TRUE(gone(grandchild));
}

TEST_F(ChildTest, LettingGoOfTheHandleKillsTheGroupAtOnce) {
    enum class How { Dropped, WaitAbandoned };
    for (How how : {How::Dropped, How::WaitAbandoned}) {
        SCOPED_TRACE(how == How::Dropped ? "dropped" : "wait abandoned");
        std::optional<ChildHandle> handle = spawn_sh("sleep 60 & echo $!; exec sleep 60");
        auto out = handle->take_stdout();
        const pid_t grandchild = std::stoi(read_line(*out));
        // Read before the handle is given up in either branch.
        const pid_t child = handle->pid();
        if (how == How::Dropped) {
            handle.reset();
        } else {
            using namespace asio::experimental::awaitable_operators;
            // Takes the handle by value, so the coroutine owns it. After 100 ms the timer wins,
            // the wait is cancelled and the handle goes with it, long before the grace of at least
            // one second is over.
            auto race = [](ChildHandle h) -> asio::awaitable<void> {
                asio::steady_timer soon(co_await asio::this_coro::executor, 100ms);
                co_await (ChildHandle::wait_with_grace(std::move(h)) ||
                          soon.async_wait(asio::use_awaitable));
            };
            qarv::test::run_to_end(io, race(std::move(*handle)));
        }
        // A loop that has run out of work stays stopped, and `run_for` would return at once
        // without this.
        io.restart();
        io.run_for(5s);  // lets the handle reap the child in the background
        EXPECT_TRUE(gone(grandchild));
        EXPECT_TRUE(gone(child));
    }
}

TEST_F(ChildTest, RunsInTheGivenDirectoryWithTheGivenEnvironmentAndDefaultSignals) {
    qarv::test::ScratchDir dir;
    qarv::test::ScopedEnv keep("QARV_TEST_KEEP", "kept");
    qarv::test::ScopedEnv drop("QARV_TEST_DROP", "dropped");
    const std::string names[] = {"QARV_TEST_DROP"};
    Command command;
    command.program = "sh";  // found on the search path
    // `${NAME-absent}` prints "absent" only for an unset variable, not for an empty one. The
    // `grep` reads its own status, having inherited the shell's signal state.
    command.args = {"-c",
                    "pwd; echo \"$QARV_TEST_KEEP ${QARV_TEST_DROP-absent}\"; "
                    "grep -E '^Sig(Blk|Ign)' /proc/self/status"};
    // Our own signal set-up must not reach the child.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    // An ignored signal stays ignored across exec, as does the blocked mask, so both reach the
    // child unless the start resets them.
    struct sigaction ignore {}, old_usr2 {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &old_usr2);
    command.cwd = dir.path();
    command.env = environment_without(names);
    // Our signal state is put back right after this call and before the assertion, so that a
    // failed start does not leave it changed for later tests.
    auto handle = ChildHandle::spawn(io.get_executor(), command);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ASSERT_TRUE(handle) << handle.error().message();
    auto out = handle->take_stdout();
    // Compared in resolved form, since the temporary directory may be reached through a symbolic
    // link.
    EXPECT_EQ(read_line(*out), std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(read_line(*out), "kept absent");
    // The next line read is "SigIgn:" and a tab, eight characters to skip before the hex mask.
    // Signal n is bit n - 1, so the mask 0x7FFFFFFF covers signals 1 to 31.
    EXPECT_EQ(read_line(*out), "SigBlk:\t0000000000000000");
    // Signals 1 to 31; the C library keeps the real-time signals from 32 to itself.
    EXPECT_EQ(std::stoull(read_line(*out).substr(8), nullptr, 16) & 0x7FFFFFFFull, 0u);
}

// The app-server (by default `uv`) and the upgrade commands: found in the
// absolute entries of PATH only, and never given what the `.env` file set,
// whether the command inherits our environment or is given one built from it.
TEST_F(ChildTest, StartsTheProgramFromPathWithoutTheDotenvVariables) {
    qarv::test::StandIns s;
    s.add("uv");
    // A second program of the same name, which must not be the one that runs.
    s.plant("uv");
    const std::string removed[] = {qarv::test::StandIns::kInherited};
    for (const bool inherit : {true, false}) {
        SCOPED_TRACE(inherit ? "inherited environment" : "environment built from ours");
        // Removes the record of the previous round, so that the wait below cannot be satisfied by
        // it.
        std::filesystem::remove(s.trusted() / "uv.argv");
        Command command;
        command.program = "uv";
        command.args = {"run", "--quiet"};
        command.stdin_mode = Stdio::Null;
        // Left unset, the command inherits our environment.
        if (!inherit) command.env = environment_without(removed);
        auto handle = ChildHandle::spawn(io.get_executor(), command);
        ASSERT_TRUE(handle) << handle.error().message();
        ASSERT_TRUE(s.wait_for("uv"));
        // The program sees the full path that was found as its first argument, not the bare name.
        EXPECT_EQ(s.argv("uv"), (std::vector<std::string>{(s.trusted() / "uv").string(), "run", "--quiet"}));
        EXPECT_EQ(s.env_value("uv", qarv::test::StandIns::kDotenvOnly), std::nullopt);
        EXPECT_EQ(s.env_value("uv", qarv::test::StandIns::kInherited),
                  inherit ? std::optional<std::string>("kept") : std::nullopt);
        // Shows that only the named variables were taken out and the rest was passed on.
        EXPECT_TRUE(s.env_value("uv", "PATH"));
    }

    // With just a planted copy to find, the start has to fail as if the program did not exist.
    Command planted_only;
    planted_only.program = "uv-planted-only";
    s.plant("uv-planted-only");
    auto handle = ChildHandle::spawn(io.get_executor(), planted_only);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(s.planted_ran("uv"));
    EXPECT_FALSE(s.planted_ran("uv-planted-only"));
}

TEST_F(ChildTest, WritingToAChildThatHasGoneFailsInsteadOfEndingTheProgram) {
    ChildHandle handle = spawn_sh("exec 0<&-; echo closed");
    auto in = handle.take_stdin();
    auto out = handle.take_stdout();
    // Waiting for this line makes sure that the child has already closed its input.
    EXPECT_EQ(read_line(*out), "closed");
    const auto status =
        qarv::test::run_to_end(io, ChildHandle::wait_with_grace(std::move(handle)));
    EXPECT_EQ(status, (ExitStatus{0, {}}));
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process;
    // reaching the next line shows that the write merely failed.
    EXPECT_EQ(::write(in->native_handle(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(ChildTest, StartFailuresReturnTheSystemError) {
    struct Case {
        const char* name;
        Command command;
    };
    Command missing_program;
    missing_program.program = "/nonexistent/qarv-no-such-program";
    Command missing_cwd;
    // This program exists, so the error can only come from the directory.
    missing_cwd.program = "/bin/sh";
    missing_cwd.cwd = "/nonexistent/qarv-no-such-dir";
    for (const Case& c : {Case{"missing program", missing_program},
                          Case{"missing working directory", missing_cwd}}) {
        SCOPED_TRACE(c.name);
        auto handle = ChildHandle::spawn(io.get_executor(), c.command);
        // The failure comes from `spawn` itself, not from a later exit status.
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), std::errc::no_such_file_or_directory);
    }
}

}  // namespace
}  // namespace qarv::server::child
