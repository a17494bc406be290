/*
 * Starts a program with posix_spawn in a session of its own and hands back only its pid. The
 * caller then owes that pid one wait, either its own waitpid or a call to reap_later, not both. A
 * failed start comes back as an error code, and then there is no child to wait for.
 */
#include "terminal/detached.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/subprocess.hpp"

namespace qarv::detached {

tl::expected<Child, std::error_code> spawn(const std::vector<std::string>& argv, int stdin_fd) {
    if (argv.empty()) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
    subprocess::SpawnSetup a;
    if (stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&a.actions, stdin_fd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&a.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&a.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&a.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added, so this comes last: closing from 3 up any
    // earlier would close a `stdin_fd` of 5 before its dup2.
    posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);

    // A child inherits blocked and ignored signals. Without the empty mask and these defaults, a
    // SIGPIPE blocked in the calling thread would stay blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&a.attr, &none);
    posix_spawnattr_setsigdefault(&a.attr, &defaults);
    posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args = subprocess::c_argv(argv);
    pid_t pid = -1;
    int rc = subprocess::spawn(pid, argv[0], &a.actions, &a.attr, args.data());
    if (rc != 0) return tl::unexpected(std::error_code(rc, std::generic_category()));
    return Child{pid};
}

void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        // Only an interrupted wait is repeated; another error, such as ECHILD for a pid already
        // reaped, ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace qarv::detached
