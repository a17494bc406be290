#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "common/subprocess.hpp"

namespace qarv::subprocess {
namespace {

using std::chrono::milliseconds;

TEST(SubprocessCapture, GivesTheOutputAndTheExitStatus) {
    struct Case {
        const char* name;
        const char* script;
        std::string output;
        bool succeeded;
    };
    const Case cases[] = {
        {"success", "printf 'a\\0b'; echo oops >&2", std::string("a\0b", 3), true},
        {"failure keeps the output", "echo partial; exit 3", "partial\n", false},
        {"standard input is the null device", "cat; echo end", "end\n", true},
        {"large output", "head -c 300000 /dev/zero", std::string(300000, '\0'), true},
    };
    for (const Case& c : cases) {
        for (const auto& limit : {std::optional<milliseconds>(), std::optional<milliseconds>(milliseconds(60000))}) {
            auto run = capture({"sh", "-c", c.script}, limit);
            ASSERT_TRUE(run) << c.name;
            EXPECT_EQ(run->output, c.output) << c.name;
            EXPECT_EQ(run->succeeded(), c.succeeded) << c.name;
        }
    }
    auto killed = capture({"sh", "-c", "kill -KILL $$"});
    ASSERT_TRUE(killed);
    EXPECT_TRUE(WIFSIGNALED(killed->status));
    EXPECT_FALSE(killed->succeeded());
}

TEST(SubprocessCapture, NothingWhenItCannotStartOrOutlivesItsLimit) {
    EXPECT_FALSE(capture({}));
    EXPECT_FALSE(capture({"/nonexistent/qarv-helper"}));
    EXPECT_FALSE(capture({"sleep", "30"}, milliseconds(100)));
    // The whole group goes: a helper that waits for its own child is not left behind.
    EXPECT_FALSE(capture({"sh", "-c", "sleep 30 & wait"}, milliseconds(100)));
}

TEST(SubprocessCapture, RunsInAGroupOfItsOwnAndDoesNotWaitForWhatItLeavesBehind) {
    // Field 5 of /proc/PID/stat is the process group. The background sleep keeps
    // the output pipe open well past the limit; the helper's exit ends the wait.
    auto run = capture({"sh", "-c", "read pid comm state ppid pgrp rest < /proc/$$/stat; echo $pid $pgrp; sleep 30 &"},
                       milliseconds(10000));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->succeeded());
    int pid = 0, pgrp = 0;
    ASSERT_EQ(std::sscanf(run->output.c_str(), "%d %d", &pid, &pgrp), 2) << run->output;
    EXPECT_EQ(pid, pgrp);
    EXPECT_NE(pgrp, ::getpgrp());
    ::kill(-pgrp, SIGKILL);  // the sleep left behind
}

TEST(SubprocessPidfd, TurnsReadableWhenTheChildExits) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(0);
    const int fd = open_pidfd(pid);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60000), 1);
        ::close(fd);
    } else {
        EXPECT_EQ(errno, ENOSYS);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
}  // namespace qarv::subprocess
