// Whole writes and reads on a file descriptor: a call interrupted by a signal
// (EINTR) is made again, a short write goes on with the rest. Any other error,
// EAGAIN included, ends the loop and is returned as it is, so a caller on a
// non-blocking descriptor decides itself whether to wait and go on.
//
//   if (int err = fd_io::write_all(fd, bytes)) log(std::strerror(err));
//   std::string text;  fd_io::read_all(fd, text, kLimit);
//   fd_io::UniqueFd fd(::open(...));   // closed when it goes; fd.get() < 0 when none
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace qarv::fd_io {

// A descriptor closed when it goes (or on reset); -1 holds none.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what it held and holds `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_;
};

// What write_all gives for a write that wrote nothing (not an errno value).
inline constexpr int kWroteNothing = -1;

// Writes all of `bytes` through `write(data, size)` (a ::write-like call that
// sets errno). 0 once every byte is written; otherwise the errno value, or
// kWroteNothing. `done`, when given, is how many bytes went.
// Async-signal-safe when `write` is.
template <class Write>
int write_all_with(Write&& write, std::string_view bytes, std::size_t* done = nullptr) noexcept(noexcept(write(bytes.data(), bytes.size()))) {
    std::size_t off = 0;
    int err = 0;
    while (off < bytes.size()) {
        const auto n = write(bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : kWroteNothing;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    if (done) *done = off;
    return err;
}

// write_all_with over ::write on `fd`. Async-signal-safe.
int write_all(int fd, std::string_view bytes, std::size_t* done = nullptr) noexcept;

// Reads until the end of the file or until `out` has grown by `limit` bytes,
// appending to `out`. 0 then; otherwise the error, and `out` keeps what came.
int read_all(int fd, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace qarv::fd_io
