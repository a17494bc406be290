/*
 * Runs a program as a child process with its three standard streams on pipes, so a test can talk
 * to it under time limits. spawn builds the pipes, environment and process group, and the returned
 * object owns all of them until it is destroyed. The read methods share fill, which appends to one
 * buffer per stream, so bytes beyond the requested line or count wait for the next read. wait_exit
 * and running both record the exit status in status_, because a child can be reaped only once.
 */
#include "support/child_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qarv::test {
namespace {

// Resetting to -1 makes a second call do nothing, so close_stdin can be followed by the
// destructor.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::runtime_error os_error(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildPipe ChildPipe::spawn(const Options& options) {
    if (options.argv.empty()) throw std::runtime_error("ChildPipe::spawn: empty argv");
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw os_error("pipe", errno);
    if (::pipe2(out, O_CLOEXEC) != 0) throw os_error("pipe", errno);
    if (::pipe2(err, O_CLOEXEC) != 0) throw os_error("pipe", errno);

    // Inherited variables named in either list are left out and the env_set pairs appended, so no
    // overridden name appears twice. A name in both lists ends up set.
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string name = item.substr(0, item.find('='));
        bool drop = false;
        for (const auto& unset : options.env_unset) drop = drop || unset == name;
        for (const auto& [set, value] : options.env_set) drop = drop || set == name;
        if (!drop) env_strings.push_back(item);
    }
    for (const auto& [name, value] : options.env_set) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers refer into env_strings, which must not grow or change from here until the
    // spawn.
    for (auto& item : env_strings) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0, 1 and 2 lack the close-on-exec flag, so they survive in the new program
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 gives the child a new group with its own pid as the id, which is what lets
    // kill(-pid_) reach its descendants too. Clearing the mask and restoring default handlers
    // matters because a blocked or ignored signal, such as the SIGPIPE ignored in write, would
    // otherwise be inherited.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    // The path is used as given, with no PATH search. posix_spawn returns its error number
    // directly, hence rc and not errno in the exception.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw os_error("spawn " + options.argv[0], rc);
    }
    ChildPipe child;
    child.pid_ = pid;
    child.in_ = in[1];
    child.out_.fd = out[0];
    child.err_.fd = err[0];
    return child;
}

// The source is left with pid -1, so its destructor neither signals nor waits for the child that
// now belongs here.
ChildPipe::ChildPipe(ChildPipe&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, Pipe{})),
      err_(std::exchange(other.err_, Pipe{})),
      status_(other.status_) {}

ChildPipe::~ChildPipe() {
    close_fd(in_);
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        // With a status recorded, the child has already been reaped and there is nothing to wait
        // for.
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    close_fd(out_.fd);
    close_fd(err_.fd);
}

bool ChildPipe::write(std::string_view bytes) {
    // Writing to a child that has gone must fail, not kill the test with SIGPIPE.
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
    // A pipe may take only part of the data, so the rest is sent in further rounds. The call
    // blocks while the pipe is full and, unlike the reads, has no time limit.
    while (!bytes.empty()) {
        if (in_ < 0) return false;
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ChildPipe::close_stdin() { close_fd(in_); }

// Returns true only after appending bytes. False covers a timeout, an error and the end of the
// stream; callers check pipe.ended to tell them apart.
bool ChildPipe::fill(Pipe& pipe, std::chrono::steady_clock::time_point deadline) {
    if (pipe.ended || pipe.fd < 0) return false;
    while (true) {
        // Rounded up, so a remaining 0.3 ms waits 1 ms and does not count as expired. It is
        // computed anew after each interruption.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{pipe.fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[1 << 16];
        const ssize_t n = ::read(pipe.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            pipe.ended = true;
            return false;
        }
        pipe.buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// Returns the line without its newline: from "ab\ncd" it gives "ab" and keeps "cd". On a timeout
// or an unterminated last line it returns nothing, but the bytes stay buffered for a later read.
std::optional<std::string> ChildPipe::read_line(Stream stream, std::chrono::milliseconds timeout) {
    Pipe& pipe = pipe_of(stream);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t scanned = 0;
    while (true) {
        const auto newline = pipe.buffer.find('\n', scanned);
        if (newline != std::string::npos) {
            std::string line = pipe.buffer.substr(0, newline);
            pipe.buffer.erase(0, newline + 1);
            return line;
        }
        // Everything so far has been searched, so the next search starts with the new bytes.
        scanned = pipe.buffer.size();
        if (!fill(pipe, deadline)) return std::nullopt;
    }
}

// All or nothing: if the count is not reached in time, what has arrived stays in the buffer.
std::optional<std::string> ChildPipe::read_bytes(std::size_t count, Stream stream,
                                                 std::chrono::milliseconds timeout) {
    Pipe& pipe = pipe_of(stream);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pipe.buffer.size() < count)
        if (!fill(pipe, deadline)) return std::nullopt;
    std::string out = pipe.buffer.substr(0, count);
    pipe.buffer.erase(0, count);
    return out;
}

std::optional<std::string> ChildPipe::read_to_end(Stream stream, std::chrono::milliseconds timeout) {
    Pipe& pipe = pipe_of(stream);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pipe.ended) {
        // fill also returns false on reaching the end, which is success here; only a false without
        // ended means failure.
        if (!fill(pipe, deadline) && !pipe.ended) return std::nullopt;
    }
    return std::exchange(pipe.buffer, std::string());
}

// Polls every 5 ms. The deadline is tested after waitpid, so even a zero timeout notices a child
// that has already exited.
std::optional<int> ChildPipe::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decode_status(status);
            return status_;
        }
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// May reap the child as a side effect, so the status is saved for a later wait_exit.
bool ChildPipe::running() {
    if (status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = decode_status(status);
        return false;
    }
    return done == 0;
}

void ChildPipe::kill_group(int signal) {
    // The check matters after a move: with pid_ at -1, the negated value would address process 1.
    if (pid_ > 0) ::kill(-pid_, signal);
}

}  // namespace qarv::test
