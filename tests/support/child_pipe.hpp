// A child process with pipes on its stdin, stdout and stderr, for tests that
// drive a program line by line.
//
//   ChildPipe child = ChildPipe::spawn({.argv = {QARV_REPLAY_BIN, path}});
//   child.write("{...}\n");
//   std::optional<std::string> line = child.read_line();        // stdout, "\n" removed
//   std::optional<std::string> err = child.read_line(ChildPipe::Stream::Stderr);
//   child.close_stdin();
//   std::optional<int> status = child.wait_exit();              // exit status, 128+signal
//
// Every read takes a time-out (generous by default: it only bounds a failing
// test) and returns nullopt when it expires or the stream ended first. The
// child runs in a process group of its own; the destructor kills that group
// with SIGKILL and reaps the child, so nothing outlives a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::test {

class ChildPipe {
public:
    enum class Stream { Stdout, Stderr };

    struct Options {
        std::vector<std::string> argv;                            // argv[0] is the program path
        std::vector<std::pair<std::string, std::string>> env_set; // added or replaced
        std::vector<std::string> env_unset;                       // removed from the inherited environment
        std::optional<std::string> cwd;
    };

    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    // Throws std::runtime_error when the child cannot be started.
    static ChildPipe spawn(const Options& options);

    ChildPipe(ChildPipe&& other) noexcept;
    ChildPipe& operator=(ChildPipe&&) = delete;
    ChildPipe(const ChildPipe&) = delete;
    ~ChildPipe();

    pid_t pid() const { return pid_; }

    // Writes all bytes to the child's stdin; false when the pipe is closed.
    bool write(std::string_view bytes);
    void close_stdin();

    // The next line without its "\n" (a "\r" before it is kept).
    std::optional<std::string> read_line(Stream stream = Stream::Stdout,
                                         std::chrono::milliseconds timeout = kDefaultTimeout);
    // Exactly `count` bytes, or nullopt.
    std::optional<std::string> read_bytes(std::size_t count, Stream stream = Stream::Stdout,
                                          std::chrono::milliseconds timeout = kDefaultTimeout);
    // Everything up to the end of the stream, or nullopt when it does not end in time.
    std::optional<std::string> read_to_end(Stream stream = Stream::Stdout,
                                           std::chrono::milliseconds timeout = kDefaultTimeout);

    // The exit status (128 + signal number for a signal), or nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);
    // True while the child has not exited (does not reap it).
    bool running();

    // Sends a signal to the child's whole process group.
    void kill_group(int signal);

private:
    struct Pipe {
        int fd = -1;
        std::string buffer;
        bool ended = false;
    };

    ChildPipe() = default;
    Pipe& pipe_of(Stream stream) { return stream == Stream::Stdout ? out_ : err_; }
    // Reads more into the stream's buffer; false on time-out or end of stream.
    bool fill(Pipe& pipe, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;
    Pipe out_;
    Pipe err_;
    std::optional<int> status_;
};

}  // namespace qarv::test
