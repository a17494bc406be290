/*
 * Closes owned descriptors and moves whole buffers through ::read and ::write, retrying
 * interrupted calls.
 */
#include "common/fd_io.hpp"

#include <unistd.h>

#include <algorithm>

namespace qarv::fd_io {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int write_all(int fd, std::string_view bytes, std::size_t* done) noexcept {
    return write_all_with([fd](const char* data, std::size_t size) noexcept { return ::write(fd, data, size); },
                          bytes, done);
}

int read_all(int fd, std::string& out, std::size_t limit) {
    constexpr std::size_t kChunk = 65536;
    std::size_t got = 0;
    while (got < limit) {
        // With a limit of 100000, a full first read of 65536 leaves 34464 to ask for.
        const std::size_t want = std::min(kChunk, limit - got);
        const std::size_t at = out.size();
        out.resize(at + want);
        const ssize_t n = ::read(fd, out.data() + at, want);
        // The error is saved before the resize, which trims the unused room even when the read is
        // retried or fails.
        const int err = n < 0 ? errno : 0;
        out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (err == EINTR) continue;
        if (err != 0) return err;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace qarv::fd_io
