// Running a helper program for its output (a desktop setting, a file listing).
// No shell is involved: `argv` is the argument vector, argv[0] is looked up in
// PATH. The helper runs in a process group of its own, with standard input and
// error on the null device; its standard output is captured.
//
//   auto run = subprocess::capture({"git", "ls-files"}, std::chrono::seconds(1));
//   if (run && run->succeeded()) use(run->output);
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qarv::subprocess {

// A descriptor that turns readable once process `pid` has exited (pidfd_open,
// Linux 5.3 and later), or -1 with errno set. The pid must be an unreaped child
// of ours, so that it cannot name another process.
int open_pidfd(pid_t pid) noexcept;

// posix_spawn's file-action and attribute objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() noexcept {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// `args` as the null-ended vector posix_spawn takes; it points into `args`.
std::vector<char*> c_argv(const std::vector<std::string>& args);

struct Captured {
    std::string output;  // all it wrote to standard output before it exited
    int status = 0;      // as waitpid(2) reports it

    bool succeeded() const noexcept;  // exited with status 0
};

// Runs the helper and waits for its exit, at most for `limit` when one is given.
// A helper still running then is killed with SIGKILL, together with its group,
// and reaped; the result is then empty, as it is when the helper cannot be
// started. What the helper leaves running behind it is not waited for.
std::optional<Captured> capture(const std::vector<std::string>& argv,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace qarv::subprocess
