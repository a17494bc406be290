#include "theme_detection/unix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace qarv::theme_detection::unix {
namespace {

using Clock = std::chrono::steady_clock;

bool env_present(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

constexpr std::string_view kQuery = "\x1b]11;?\x07";

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits until the process of `pidfd` has exited (its descriptor turns
// readable), at most for `limit`; true once it has.
bool exited_within(int pidfd, std::chrono::milliseconds limit) {
    auto ready = readable(pidfd, limit);
    return ready && *ready;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Restores the attributes (after pending output) and closes the descriptor.
struct TtyRestore {
    int fd;
    termios saved;
    bool restore = false;
    ~TtyRestore() {
        if (restore) ::tcsetattr(fd, TCSADRAIN, &saved);
        ::close(fd);
    }
};

}  // namespace

tl::expected<bool, std::error_code> readable(int fd, std::chrono::microseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() < 0) left = std::chrono::microseconds(0);
        timespec ts{static_cast<time_t>(left.count() / 1000000), static_cast<long>((left.count() % 1000000) * 1000)};
        pollfd p{fd, POLLIN, 0};
        int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return tl::unexpected(std::error_code(errno, std::generic_category()));
    }
}

Answer detect_terminal_dark_from(int fd) {
    TtyRestore guard{fd, {}};
    if (::tcgetattr(fd, &guard.saved) != 0) return std::nullopt;
    termios raw = guard.saved;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
    guard.restore = true;

    auto waiting = readable(fd, std::chrono::microseconds(0));
    if (!waiting || *waiting) return std::nullopt;
    if (!write_all(fd, kQuery)) return std::nullopt;

    const auto deadline = Clock::now() + kReplyLimit;
    std::string reply;
    while (!is_complete_osc11_response(reply)) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        auto ready = readable(fd, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
        if (!ready) return std::nullopt;
        if (!*ready) break;
        char byte = 0;
        ssize_t n = ::read(fd, &byte, 1);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        reply += byte;
        if (reply.size() >= kMaxReply) break;
    }
    return classify_osc11_response(reply);
}

bool inside_multiplexer() { return env_present("TMUX") || env_present("STY") || env_present("ZELLIJ"); }

bool send_query(int fd) {
    auto waiting = readable(fd, std::chrono::microseconds(0));
    if (!waiting || *waiting) return false;
    return write_all(fd, kQuery);
}

Answer detect_terminal_dark() {
    if (inside_multiplexer()) return std::nullopt;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return detect_terminal_dark_from(fd);
}

Answer detect_system_preferred_dark_with(const char* program) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("get"),
                    const_cast<char*>("org.gnome.desktop.interface"), const_cast<char*>("color-scheme"), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    const int pidfd = open_pidfd(pid);
    const bool exited = pidfd >= 0 && exited_within(pidfd, kDesktopLimit);
    if (pidfd >= 0) ::close(pidfd);
    if (!exited) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!exited) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    // The program has exited: read what it wrote without waiting on anything
    // it may have left running.
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    std::string output;
    char buf[512];
    while (true) {
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return classify_linux_appearance(ok, output);
}

Answer detect_system_preferred_dark() { return detect_system_preferred_dark_with("gsettings"); }

}  // namespace qarv::theme_detection::unix
