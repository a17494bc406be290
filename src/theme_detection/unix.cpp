/*
 * Finds out whether the background is dark, by asking either the terminal or a desktop settings
 * program. The terminal path switches the descriptor to raw mode, writes a query and collects the
 * reply until it is complete, too long or late; whatever has arrived by then goes to the
 * classifier. The desktop path classifies the exit and output of a child process. Failures on both
 * paths become an empty answer.
 */
#include "theme_detection/unix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/fd_io.hpp"
#include "common/subprocess.hpp"

namespace qarv::theme_detection::unix {
namespace {

using Clock = std::chrono::steady_clock;

bool env_present(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// OSC 11 with "?" in place of a colour asks for the current one; the BEL byte ends the sequence.
constexpr std::string_view kQuery = "\x1b]11;?\x07";

bool write_all(int fd, std::string_view data) { return fd_io::write_all(fd, data) == 0; }

// Restores the attributes (after pending output) and closes the descriptor.
struct TtyRestore {
    int fd;
    termios saved;
    // Stays false until raw mode is set, so an early return closes the descriptor without writing
    // back attributes that were never read or changed.
    bool restore = false;
    ~TtyRestore() {
        if (restore) ::tcsetattr(fd, TCSADRAIN, &saved);
        ::close(fd);
    }
};

}  // namespace

tl::expected<bool, std::error_code> readable(int fd, std::chrono::microseconds limit) {
    // Fixed once, so a wait resumed after EINTR gets only the time that remains, not the full
    // limit again.
    const auto deadline = Clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // ppoll rejects a negative timeout with EINVAL; zero turns a late wait into a plain check.
        if (left.count() < 0) left = std::chrono::microseconds(0);
        // 1500000 microseconds become 1 s and 500000000 ns.
        timespec ts{static_cast<time_t>(left.count() / 1000000), static_cast<long>((left.count() % 1000000) * 1000)};
        pollfd p{fd, POLLIN, 0};
        int r = ::ppoll(&p, 1, &ts, nullptr);
        // Hang-up and error events also make r positive, so true does not promise bytes; a caller
        // learns of the end of input from read.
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

    // Asked after raw mode is on, because in canonical mode a half-typed line does not yet show as
    // readable.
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
        // One byte at a time, so that nothing behind the end of the reply is taken from the
        // terminal.
        ssize_t n = ::read(fd, &byte, 1);
        if (n == 0) break;
        if (n < 0) {
            // Both mean "try again"; the deadline check at the top of the loop still bounds the
            // retries.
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
    auto run = subprocess::capture({program, "get", "org.gnome.desktop.interface", "color-scheme"}, kDesktopLimit);
    if (!run) return std::nullopt;
    return classify_linux_appearance(run->succeeded(), run->output);
}

Answer detect_system_preferred_dark() { return detect_system_preferred_dark_with("gsettings"); }

}  // namespace qarv::theme_detection::unix
