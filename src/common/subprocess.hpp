// Starting child processes, and running a helper program for its output (a
// desktop setting, a file listing). No shell is involved.
//
// Every child of the program is started through `spawn`: a program named
// without a slash is found in the absolute entries of PATH only (an empty or
// relative entry would run a program planted in the workspace), and the child
// gets the environment without the private variables (common/env.hpp).
//
//   auto run = subprocess::capture({"git", "ls-files"}, std::chrono::seconds(1));
//   if (run && run->succeeded()) use(run->output);
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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

// `name` as an executable regular file in an absolute entry of `search_path`;
// empty and relative entries are passed over, so a program in the working
// folder is never found through them. A name holding a slash is never looked up.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path);

// The file a child is started from: a name holding a slash as it is given,
// any other found through `find_program` in this process's PATH (the system's
// default path when PATH is unset). Nothing when it is found nowhere.
std::optional<std::string> resolve_program(std::string_view name);

// posix_spawn of `program` (resolved as above) with `argv`; `envp` null gives
// the child `child_environment()`. Returns 0 or the error number: ENOENT when
// the program is found nowhere.
int spawn(pid_t& pid, std::string_view program, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attr, char* const* argv, char* const* envp = nullptr);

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
