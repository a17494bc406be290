#include "support/slow_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace qarv::test {

SlowPipe::SlowPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    read_fd = fds[0];
    write_fd = fds[1];
    ::fcntl(write_fd, F_SETPIPE_SZ, 4096);
}

SlowPipe::~SlowPipe() { ::close(read_fd); }

std::string SlowPipe::take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

void SlowPipe::fill_up() {
    const std::string filler(512, '.');
    while (::write(write_fd, filler.data(), filler.size()) > 0) {
    }
}

}  // namespace qarv::test
