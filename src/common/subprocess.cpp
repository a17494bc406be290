/*
 * Starts child processes with posix_spawn and collects the output of helpers. Each start goes
 * through spawn, which turns the program name into a file and supplies the environment when the
 * caller gives none. capture builds on that: it makes a pipe, starts the helper in a process group
 * of its own, then polls the pipe and a pidfd together until the helper exits or the time runs
 * out. Once a helper has been started, capture reaps it before returning, whichever way the wait
 * ended.
 */
#include "common/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/env.hpp"
#include "common/fd_io.hpp"

namespace qarv::subprocess {

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd the exit is looked for this often.
constexpr int kExitPollMs = 5;

// Sole owner of a descriptor, closed on every way out of the scope. -1 stands for none, so a
// second reset closes nothing.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

pid_t start(const std::vector<std::string>& argv, int stdout_fd) {
    SpawnSetup setup;
    // The helper gets no input and its error output is discarded. The copy on standard output
    // survives the exec, while the pipe's own descriptors are close-on-exec.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Group 0 means a new group numbered after the child, which lets capture reach the helper and
    // whatever stays in its group with one signal to -pid.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args = c_argv(argv);
    pid_t pid = -1;
    if (spawn(pid, argv[0], &setup.actions, &setup.attr, args.data()) != 0) return -1;
    return pid;
}

// Milliseconds to wait in one poll: until the deadline (rounded up), -1 for none,
// and no longer than `cap` when it is not negative.
int wait_ms(const std::optional<Clock::time_point>& deadline, int cap) {
    int ms = -1;
    // Rounding up matters: 0.4 ms left gives 1, where rounding down would give 0 and make the
    // caller spin until the deadline. With 12.3 ms left and a cap of 5 the answer is 5.
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        ms = left < 0 ? 0 : static_cast<int>(left);
    }
    if (cap >= 0 && (ms < 0 || ms > cap)) ms = cap;
    return ms;
}

// Reads what the pipe holds now; false once it is at its end or failed.
bool drain(int fd, std::string& out) {
    // EAGAIN means the pipe is empty for now while a writer still holds it open; any other result
    // ends the reading.
    const int err = fd_io::read_all(fd, out);
    return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

int open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

std::vector<char*> c_argv(const std::vector<std::string>& args) {
    std::vector<char*> out;
    out.reserve(args.size() + 1);
    // The cast only meets the char* signature. The pointers go stale once a string in `args` is
    // changed or destroyed.
    for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto colon = search_path.find(':');
        const std::string_view entry = search_path.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::string candidate(entry);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            struct stat st{};
            // A directory can pass the X_OK test too, so the regular-file check is needed beside
            // it.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

std::optional<std::string> resolve_program(std::string_view name) {
    if (name.find('/') != std::string_view::npos) return std::string(name);
    // The C library's own default when PATH is unset.
    const char* path = std::getenv("PATH");
    return find_program(name, path ? path : "/bin:/usr/bin");
}

int spawn(pid_t& pid, std::string_view program, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attr, char* const* argv, char* const* envp) {
    const auto file = resolve_program(program);
    if (!file) return ENOENT;
    // Both vectors live outside the branch because envp points into them until posix_spawn
    // returns.
    std::vector<std::string> env;
    std::vector<char*> env_ptrs;
    if (!envp) {
        env = child_environment();
        env_ptrs = c_argv(env);
        envp = env_ptrs.data();
    }
    return ::posix_spawn(&pid, file->c_str(), actions, attr, argv, envp);
}

bool Captured::succeeded() const noexcept { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::optional<Captured> capture(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit) {
    if (argv.empty()) return std::nullopt;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor out(pipe_fds[0]);
    Descriptor child_out(pipe_fds[1]);
    const pid_t pid = start(argv, child_out.get());
    // Our copy of the write end has to go, or the pipe would never report its end.
    child_out.reset();
    if (pid < 0) return std::nullopt;
    // Non-blocking on our side only: the helper's writes still block.
    ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);

    // The child is not reaped yet, so its pid cannot have passed to another process.
    const Descriptor pidfd(open_pidfd(pid));
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;
    Captured result;
    bool exited = false;
    bool reaped = false;
    bool reading = true;
    while (!exited) {
        // poll skips negative descriptors. A finished pipe thus no longer wakes every round, and a
        // missing pidfd leaves the exit to the waitpid check below, made at least every 5 ms.
        pollfd fds[2] = {{reading ? out.get() : -1, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
        const int rc = ::poll(fds, 2, wait_ms(deadline, pidfd.get() >= 0 ? -1 : kExitPollMs));
        if (rc < 0 && errno != EINTR) break;
        if (rc > 0 && reading && fds[0].revents != 0) reading = drain(out.get(), result.output);
        if (pidfd.get() >= 0) {
            exited = rc > 0 && (fds[1].revents & POLLIN) != 0;
        } else if (::waitpid(pid, &result.status, WNOHANG) == pid) {
            exited = reaped = true;
        }
        // An exit seen in this round wins over a deadline that passed during it.
        if (!exited && deadline && Clock::now() >= *deadline) break;
    }
    // The child is still unreaped here, so the group number is still its own.
    if (!exited) ::kill(-pid, SIGKILL);
    if (!reaped) {
        while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!exited) return std::nullopt;
    // What it wrote before its exit is in the pipe; what it left running is not waited for.
    if (reading) drain(out.get(), result.output);
    return result;
}

}  // namespace qarv::subprocess
