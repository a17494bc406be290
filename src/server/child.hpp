// The app-server child: started with posix_spawn as the leader of a process
// group of its own, reaped through a pidfd, and never left running.
//
//   auto child = ChildHandle::spawn(ex, command);            // or the OS error
//   auto out = child->take_stdout();                         // our pipe ends
//   ...
//   auto status = co_await ChildHandle::wait_with_grace(std::move(*child));
//
// The whole group is killed with SIGKILL whenever the handle goes away (drop,
// `wait_with_grace`, abandonment of `wait_with_grace`), so processes the child
// started do not outlive it. Group kills are only ever sent while the leader is
// still unreaped: its pid, and with it the group id, cannot have been reused by
// then. After the handle has reaped the leader it kills nothing more.
//
// A handle must not outlive the io_context of the executor it was spawned with.
// Nothing else in the process may reap children with waitpid(-1).
#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace qarv::server::child {

// How long `wait_with_grace` lets the child exit by itself.
inline constexpr std::chrono::seconds GRACE{2};

// Null: the null device (read and write).
enum class Stdio { Inherit, Piped, Null };

// A prepared command.
struct Command {
    // A name without a slash is looked up in the absolute entries of PATH.
    std::string program;
    std::vector<std::string> args;
    // Working directory of the child; ours when absent.
    std::optional<std::filesystem::path> cwd;
    // The child's whole environment as "NAME=value" entries; when absent, ours
    // without the private variables (common/env.hpp).
    std::optional<std::vector<std::string>> env;
    Stdio stdin_mode = Stdio::Piped;
    Stdio stdout_mode = Stdio::Piped;
    Stdio stderr_mode = Stdio::Piped;
};

// This process's environment without the private variables and without the
// variables named in `names`.
std::vector<std::string> environment_without(std::span<const std::string> names);

// How the child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const noexcept { return code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// SIGKILL to the whole group `-pgid` when an id is given; the result of the
// system call is ignored. Ids 0 and 1, which would reach our own group or every
// process, are never signalled.
void kill_group(std::optional<std::int32_t> pgid) noexcept;

class ChildHandle {
public:
    // Starts the command; returns the operating system's error unchanged on
    // failure (a missing program, a missing working directory, ...). The child
    // starts with default signal handling and an empty signal mask. The first
    // spawn makes this process ignore SIGPIPE, so that writing to a child that
    // has gone fails with EPIPE instead of ending the program.
    static tl::expected<ChildHandle, std::error_code> spawn(const asio::any_io_executor& ex,
                                                            const Command& command);

    ChildHandle(ChildHandle&& other) noexcept;
    ChildHandle& operator=(ChildHandle&& other) noexcept;
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;
    // Kills the group and the child, and reaps the child in the background.
    ~ChildHandle();

    // The child's pid; the id of its group (the same number).
    pid_t pid() const noexcept { return pid_; }
    std::optional<std::int32_t> pgid() const noexcept { return pgid_; }

    // Our ends of the child's pipes, each taken once; nothing when that stream
    // was not piped or was already taken. Our ends are close-on-exec.
    std::optional<asio::posix::stream_descriptor> take_stdin();
    std::optional<asio::posix::stream_descriptor> take_stdout();
    std::optional<asio::posix::stream_descriptor> take_stderr();

    // SIGKILL to the group now, unless the leader has been reaped. The handle
    // stays usable and may still be waited for.
    void kill_now() noexcept;
    // The same action; used by the drop and by `wait_with_grace`.
    void kill_tree() noexcept;

    // Waits up to GRACE for the child to exit. In time: its status, after the
    // group (stragglers the child left behind) has been killed and the child
    // reaped. Too late: the group and the child are killed and reaped, and the
    // result is nothing; so is it when waiting fails. Callers close the child's
    // standard input first so that it can see the end of its input.
    static asio::awaitable<std::optional<ExitStatus>> wait_with_grace(ChildHandle handle);

    // `sig` to the whole group, unless the leader has been reaped.
    void signal_group(int sig) noexcept;
    // True once the child has exited (not reaped yet) or cannot be waited for.
    bool has_exited() noexcept;
    // Waits until the child exits and reaps it: how it ended, or nothing when it
    // could not be waited for. The group is killed first, so that processes the
    // child left behind end with it.
    asio::awaitable<std::optional<ExitStatus>> wait_exit();

private:
    ChildHandle() = default;

    // Asks the kernel, without reaping, whether the child has exited. True when
    // it has (`status` then holds how) or when it can no longer be waited for.
    bool exited(std::optional<ExitStatus>& status) noexcept;
    // Waits until the child has exited (the pidfd turns readable).
    asio::awaitable<void> exit_ready();
    // Reaps the exited child.
    void reap() noexcept;
    // Drop: kill, then reap now or in the background.
    void release() noexcept;

    asio::any_io_executor executor_;
    pid_t pid_ = -1;
    std::optional<std::int32_t> pgid_;
    bool reaped_ = false;
    std::optional<asio::posix::stream_descriptor> pidfd_;
    std::optional<asio::posix::stream_descriptor> stdin_;
    std::optional<asio::posix::stream_descriptor> stdout_;
    std::optional<asio::posix::stream_descriptor> stderr_;
};

}  // namespace qarv::server::child
