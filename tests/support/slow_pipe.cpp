/*
 * Makes a non-blocking channel, pipe or pty, that a test can clog and drain at will. fill_up()
 * writes until nothing more goes in, the code under test then meets a full descriptor, and take()
 * empties the channel again.
 */
#include "support/slow_pipe.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qarv::test {

SlowPipe::SlowPipe(Kind kind) {
    if (kind == Kind::Pty) {
        if (::openpty(&read_fd, &write_fd, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        // Raw mode passes bytes through unaltered; otherwise the terminal would turn "\n" into
        // "\r\n".
        termios raw{};
        ::tcgetattr(write_fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(write_fd, TCSANOW, &raw);
        for (const int fd : {read_fd, write_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // openpty has no flags argument, so what pipe2 sets in one call is added here afterwards.
        for (const int fd : {read_fd, write_fd}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    read_fd = fds[0];
    write_fd = fds[1];
    ::fcntl(write_fd, F_SETPIPE_SZ, 4096);
}

// write_fd is left alone because the writer under test owns and closes it.
SlowPipe::~SlowPipe() { ::close(read_fd); }

// Stops at the first read that gives nothing, which on a non-blocking descriptor includes "no data
// yet".
std::string SlowPipe::take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

void SlowPipe::fill_up() {
    const std::string filler(512, '.');
    // A pty moves what it holds on to its reader's side in the background,
    // making room again: filled until it has taken nothing for a second.
    for (int idle_rounds = 0; idle_rounds < 4;) {
        bool took = false;
        while (::write(write_fd, filler.data(), filler.size()) > 0) took = true;
        // A single accepted write restarts the count; four idle rounds of 250 ms make up the
        // second.
        idle_rounds = took ? 0 : idle_rounds + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace qarv::test
