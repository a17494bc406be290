/*
 * Starts a child process as leader of its own group and owns it through a movable handle. spawn
 * prepares pipes and attributes, then fills the handle with the pid, a pidfd where one can be
 * opened, and our pipe ends. The waiting calls observe the exit without collecting it, kill the
 * rest of the group and only then reap, because an unreaped leader keeps its number from being
 * reused. Dropping a handle kills the group and reaps at once, through a pidfd callback, or from
 * the orphan list at the next spawn.
 */
#include "server/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "common/env.hpp"
#include "common/subprocess.hpp"

namespace qarv::server::child {

namespace {

std::error_code errno_code(int e) { return {e, std::system_category()}; }

void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Children killed on drop without a pidfd to wait on are reaped at the next spawn.
std::mutex g_orphans_mutex;
std::vector<pid_t> g_orphans;

// True when the pid needs no more attention. With WNOHANG the call also succeeds for a running
// child but leaves si_pid at zero, which is why info starts zeroed.
bool reap_nohang(pid_t pid) noexcept {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0)
        return errno == ECHILD;  // nothing left to reap
    return info.si_pid != 0;
}

void sweep_orphans() {
    std::lock_guard lock(g_orphans_mutex);
    std::erase_if(g_orphans, reap_nohang);
}

// The pipe of one standard stream: the child's end and ours.
struct Pipe {
    int child = -1;
    int ours = -1;
    // Closes what is left on each early return of spawn; ends handed over are set to -1 first.
    ~Pipe() {
        close_fd(child);
        close_fd(ours);
    }
};

std::error_code make_pipe(Pipe& p, bool child_reads) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code(errno);
    // pipe2 gives the read end first: for stdin the child gets fds[0] and we write to fds[1]; for
    // the outputs it is the reverse.
    p.child = child_reads ? fds[0] : fds[1];
    p.ours = child_reads ? fds[1] : fds[0];
    return {};
}

}  // namespace

std::vector<std::string> environment_without(std::span<const std::string> names) {
    return child_environment(names);
}

void kill_group(std::optional<std::int32_t> pgid) noexcept {
    // kill with 0 would hit our own group and with -1 every process we may signal, so a pgid of 0
    // or 1 is refused.
    if (pgid && *pgid > 1) ::kill(-*pgid, SIGKILL);
}

tl::expected<ChildHandle, std::error_code> ChildHandle::spawn(const asio::any_io_executor& ex,
                                                              const Command& command) {
    // Writing to a child that has closed its end of a pipe must fail with EPIPE,
    // not end this process. The child itself starts with default handling.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    sweep_orphans();

    std::array<Pipe, 3> pipes;
    const std::array<Stdio, 3> modes{command.stdin_mode, command.stdout_mode, command.stderr_mode};
    subprocess::SpawnSetup setup;
    for (int fd = 0; fd < 3; ++fd) {
        if (modes[fd] == Stdio::Null) {
            if (int rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_RDWR, 0))
                return tl::unexpected(errno_code(rc));
            continue;
        }
        // Any other mode adds no action, and the child inherits our stream at this number.
        if (modes[fd] != Stdio::Piped) continue;
        if (auto ec = make_pipe(pipes[fd], fd == 0)) return tl::unexpected(ec);
        // dup2 clears close-on-exec on the child's copy only.
        if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, pipes[fd].child, fd))
            return tl::unexpected(errno_code(rc));
    }
    if (command.cwd) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str()))
            return tl::unexpected(errno_code(rc));
    }

    // Leader of a new group; default signal handling and an empty mask, whatever
    // this process has set up for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // 0 makes the child's own pid its group id, which is why pgid_ is set from pid below.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // Without these flags the three attributes set above are ignored.
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (command.env) {
        for (const auto& entry : *command.env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    if (int rc = subprocess::spawn(pid, command.program, &setup.actions, &setup.attr, argv.data(),
                                   command.env ? envp.data() : nullptr))
        return tl::unexpected(errno_code(rc));

    ChildHandle handle;
    handle.executor_ = ex;
    handle.pid_ = pid;
    handle.pgid_ = static_cast<std::int32_t>(pid);
    // The pid stays ours until we reap it, so the pidfd cannot name another process.
    if (int fd = subprocess::open_pidfd(pid); fd >= 0) handle.pidfd_.emplace(ex, fd);

    std::array<std::optional<asio::posix::stream_descriptor>*, 3> ends{
        &handle.stdin_, &handle.stdout_, &handle.stderr_};
    for (int fd = 0; fd < 3; ++fd) {
        // Our copy of the child's end must go, or reading its output would never reach end of
        // file.
        close_fd(pipes[fd].child);
        // The descriptor object takes over the number, and -1 stops Pipe from closing it too.
        if (pipes[fd].ours >= 0) ends[fd]->emplace(ex, std::exchange(pipes[fd].ours, -1));
    }
    return handle;
}

// A moved-from optional would still hold a value, so each one is exchanged for nullopt; with pid_
// at -1 the source's release has nothing to kill.
ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : executor_(std::move(other.executor_)),
      pid_(std::exchange(other.pid_, -1)),
      pgid_(std::exchange(other.pgid_, std::nullopt)),
      reaped_(other.reaped_),
      pidfd_(std::exchange(other.pidfd_, std::nullopt)),
      stdin_(std::exchange(other.stdin_, std::nullopt)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
    if (this != &other) {
        release();
        executor_ = std::move(other.executor_);
        pid_ = std::exchange(other.pid_, -1);
        pgid_ = std::exchange(other.pgid_, std::nullopt);
        reaped_ = other.reaped_;
        pidfd_ = std::exchange(other.pidfd_, std::nullopt);
        stdin_ = std::exchange(other.stdin_, std::nullopt);
        stdout_ = std::exchange(other.stdout_, std::nullopt);
        stderr_ = std::exchange(other.stderr_, std::nullopt);
    }
    return *this;
}

ChildHandle::~ChildHandle() { release(); }

std::optional<asio::posix::stream_descriptor> ChildHandle::take_stdin() {
    return std::exchange(stdin_, std::nullopt);
}
std::optional<asio::posix::stream_descriptor> ChildHandle::take_stdout() {
    return std::exchange(stdout_, std::nullopt);
}
std::optional<asio::posix::stream_descriptor> ChildHandle::take_stderr() {
    return std::exchange(stderr_, std::nullopt);
}

void ChildHandle::kill_now() noexcept { kill_tree(); }

void ChildHandle::kill_tree() noexcept {
    // After reaping, the number may belong to an unrelated group.
    if (pid_ > 0 && !reaped_) kill_group(pgid_);
}

// Looks without collecting: WNOWAIT leaves the child a zombie, so callers can still signal its
// group. An exit with code 3 gives {3, nothing}, and death by SIGKILL gives {nothing, 9}. True
// with an empty status means that there was no child left to collect.
bool ChildHandle::exited(std::optional<ExitStatus>& status) noexcept {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        if (errno == EINTR) return false;
        // Reaped elsewhere: neither the pid nor the group is ours any more.
        reaped_ = true;
        return true;
    }
    if (info.si_pid == 0) return false;
    if (info.si_code == CLD_EXITED)
        status = ExitStatus{info.si_status, std::nullopt};
    else
        status = ExitStatus{std::nullopt, info.si_status};
    return true;
}

asio::awaitable<void> ChildHandle::exit_ready() {
    if (pidfd_) {
        // A pidfd turns readable when the process ends, and waiting on it leaves the status for
        // exited to read.
        co_await pidfd_->async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
        co_return;
    }
    // Without a pidfd: look again every few milliseconds.
    asio::steady_timer timer(executor_);
    std::optional<ExitStatus> ignored;
    while (!exited(ignored)) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

void ChildHandle::reap() noexcept {
    if (pid_ <= 0 || reaped_) return;
    siginfo_t info{};
    // Blocks without WNOHANG, so callers first wait until the exit has been seen.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void ChildHandle::release() noexcept {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !reaped_) {
        kill_tree();
        ::kill(pid_, SIGKILL);  // in case the child left its group
        // SIGKILL may not have taken effect yet, in which case the child is left for a later reap.
        if (!reap_nohang(pid_)) {
            if (pidfd_) {
                try {
                    // The handler holds the descriptor it waits on, which keeps it open after this
                    // handle is gone.
                    auto fd = std::make_shared<asio::posix::stream_descriptor>(std::move(*pidfd_));
                    fd->async_wait(asio::posix::descriptor_base::wait_read,
                                   [fd, pid = pid_](const std::error_code&) { reap_nohang(pid); });
                } catch (...) {
                    std::lock_guard lock(g_orphans_mutex);
                    g_orphans.push_back(pid_);
                }
            } else {
                std::lock_guard lock(g_orphans_mutex);
                g_orphans.push_back(pid_);
            }
        }
        // The handle is done with the child, even if the actual reaping is still to come.
        reaped_ = true;
    }
    pidfd_.reset();
    pid_ = -1;
    pgid_.reset();
}

void ChildHandle::signal_group(int sig) noexcept {
    if (pid_ > 0 && !reaped_ && pgid_ && *pgid_ > 1) ::kill(-*pgid_, sig);
}

bool ChildHandle::has_exited() noexcept {
    if (pid_ <= 0 || reaped_) return true;
    std::optional<ExitStatus> ignored;
    return exited(ignored);
}

asio::awaitable<std::optional<ExitStatus>> ChildHandle::wait_exit() {
    if (pid_ <= 0 || reaped_) co_return std::nullopt;
    co_await exit_ready();
    std::optional<ExitStatus> status;
    if (!exited(status)) co_return std::nullopt;
    kill_tree();
    reap();
    co_return status;
}

namespace {
// Outside the coroutine: GCC 12 crashes on this coroutine with the enum in its
// body when the file shares a unity batch with some others.
enum GraceOutcome : std::size_t { kExited, kGraceOver };
}  // namespace

// The handle is owned by the coroutine, so an early return also releases it, and with it a child
// not yet reaped.
asio::awaitable<std::optional<ExitStatus>> ChildHandle::wait_with_grace(ChildHandle handle) {
    using namespace asio::experimental::awaitable_operators;
    if (handle.pid_ <= 0 || handle.reaped_) co_return std::nullopt;

    asio::steady_timer deadline(handle.executor_, GRACE);
    bool in_time = false;
    try {
        // Whichever wait finishes first cancels the other; index 0 is the exit, matching kExited.
        auto first = co_await (handle.exit_ready() || deadline.async_wait(asio::use_awaitable));
        in_time = first.index() == kExited;
    } catch (const std::system_error&) {
        co_return std::nullopt;  // dropping the handle kills the group
    }

    if (in_time) {
        std::optional<ExitStatus> status;
        if (!handle.exited(status)) co_return std::nullopt;
        handle.kill_tree();  // the leader is still unreaped here
        handle.reap();
        co_return status;
    }

    handle.kill_tree();
    ::kill(handle.pid_, SIGKILL);
    try {
        // Waits for the kill to take hold so that reap does not block the thread.
        co_await handle.exit_ready();
    } catch (const std::system_error&) {
        co_return std::nullopt;
    }
    handle.reap();
    // No status is given after a forced end, unlike an exit within the grace period.
    co_return std::nullopt;
}

}  // namespace qarv::server::child
