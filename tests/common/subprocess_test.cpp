#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/subprocess.hpp"
#include "support/scratch.hpp"
#include "support/stand_ins.hpp"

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

TEST(SubprocessFindProgram, LooksOnlyInAbsoluteEntries) {
    test::ScratchDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin / "folder");
    auto make = [&](const std::filesystem::path& p, std::filesystem::perms perms) {
        std::ofstream(p) << "#!/bin/sh\n";
        std::filesystem::permissions(p, perms);
    };
    make(bin / "tool", std::filesystem::perms::owner_all);
    make(bin / "plain", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    make(dir.path() / "tool", std::filesystem::perms::owner_all);
    const std::string b = bin.string();
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"tool", b, b + "/tool"},
        {"tool", "/nonexistent:" + b + "/", b + "/tool"},
        // Empty, "." and relative entries name the working folder (or one below it).
        {"tool", "", std::nullopt},
        {"tool", ":", std::nullopt},
        {"tool", ".", std::nullopt},
        {"tool", "bin", std::nullopt},
        {"tool", "::.:bin:" + b, b + "/tool"},
        {"plain", b, std::nullopt},   // not executable
        {"folder", b, std::nullopt},  // not a regular file
        {"missing", b, std::nullopt},
        {"", b, std::nullopt},
        {"bin/tool", dir.path().string(), std::nullopt},  // a name with a slash is not looked up
    };
    const test::ScopedCwd cwd(dir.path());
    for (const auto& c : cases) EXPECT_EQ(find_program(c.name, c.path), c.found) << c.name << " in " << c.path;
}

// Every child is started through one path: what the workspace holds never runs
// in place of a helper, and nothing the `.env` file set reaches the helper.
TEST(SubprocessCapture, RunsTheHelperFromPathWithoutTheDotenvVariables) {
    test::StandIns s;
    s.add("git", "printf listed");
    s.plant("git");
    s.plant("gsettings");
    ASSERT_EQ(std::getenv(test::StandIns::kDotenvOnly), std::string(test::StandIns::kDotenvValue));

    auto run = capture({"git", "ls-files", "-z"}, milliseconds(10000));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->output, "listed");
    EXPECT_EQ(s.argv("git"), (std::vector<std::string>{(s.trusted() / "git").string(), "ls-files", "-z"}));
    EXPECT_EQ(s.env_value("git", test::StandIns::kDotenvOnly), std::nullopt);
    EXPECT_EQ(s.env_value("git", test::StandIns::kInherited), "kept");

    // Found only in the workspace: missing.
    EXPECT_FALSE(capture({"gsettings", "get", "a", "b"}, milliseconds(10000)));
    EXPECT_FALSE(s.planted_ran("git"));
    EXPECT_FALSE(s.planted_ran("gsettings"));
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
