/*
 * Switches the terminal into the full-screen modes and back, on three paths: the guard's normal
 * suspend and resume, the undo of a failed `init`, and a restore run from a crash. `init` turns
 * raw mode on, enters the alternate screen and hands the remaining modes to a `TerminalGuard`,
 * whose destructor suspends it. Two globals tie the paths together: the prepared crash data, and a
 * pointer to the guard whose modes are on. Both must follow each change of mode, so that a crash
 * or `restore_active` undoes what is really in force.
 */
#include "terminal/terminal.hpp"

#include "common/fd_io.hpp"
#include "rt/fatal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qarv::terminal {
namespace {

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The last-resort restore, prepared in advance and run from a signal handler:
// only write(2) and tcsetattr(3) on this data.
struct CrashRestore {
    CrashTarget target;
    // Fixed arrays, filled ahead of time, so that the signal handler need not allocate or build
    // strings.
    char before[160] = {};  // up to raw mode off
    std::size_t before_len = 0;
    char after[64] = {};  // after raw mode off
    std::size_t after_len = 0;
};
CrashRestore g_crash;

// The guard whose modes are on, for `restore_active`.
TerminalGuard* g_active_guard = nullptr;

void write_all_signal_safe(int fd, const char* data, std::size_t len) noexcept {
    (void)fd_io::write_all(fd, std::string_view(data, len));
}

// Keeps the order of `suspend`: input modes off, then the saved attributes, then the normal screen
// and the cursor. Write errors are ignored, so a failed first part does not keep the attributes
// from being restored.
void crash_restore() noexcept {
    const CrashRestore& c = g_crash;
    write_all_signal_safe(c.target.out_fd, c.before, c.before_len);
    if (c.target.have_attributes && c.target.tty_fd >= 0) ::tcsetattr(c.target.tty_fd, TCSANOW, &c.target.original);
    write_all_signal_safe(c.target.out_fd, c.after, c.after_len);
}

void copy_into(char* dst, std::size_t cap, std::size_t& len, std::initializer_list<std::string_view> parts) {
    len = 0;
    for (auto part : parts) {
        if (part.empty()) continue;
        // Stops at the first part that does not fit, so an escape sequence is never cut in half.
        // The largest `before` text takes 7 + 5 + 13 + 8 + 8 + 40 = 81 of its 160 bytes; a longer
        // list needs this sum checked again.
        if (len + part.size() > cap) return;
        std::memcpy(dst + len, part.data(), part.size());
        len += part.size();
    }
}

// Prepares the restore for the modes now on and registers it.
void arm_crash_restore(const TerminalIo& io, bool keyboard_pushed) {
    CrashTarget target = io.crash_target();
    // The hook is off while `g_crash` is rewritten, so a crash in between cannot run on
    // half-filled data. It is registered again only as the last step.
    rt::fatal::set_restore_hook(nullptr);
    // An I/O without an output descriptor, the default of `crash_target`, leaves the hook off.
    if (target.out_fd < 0) return;
    g_crash.target = target;
    const std::string_view modify_off = keyboard_pushed ? kModifyKeysOff : std::string_view{};
    const std::string_view pop = keyboard_pushed ? kKeyboardPop : std::string_view{};
    copy_into(g_crash.before, sizeof g_crash.before, g_crash.before_len,
              {modify_off, pop, kDefaultPointer, kFocusOff, kPasteOff, kMouseOff});
    static const std::string empty_title = title_sequence("");
    copy_into(g_crash.after, sizeof g_crash.after, g_crash.after_len, {kAutowrapOn, kLeaveAltScreen, kShowCursor, empty_title});
    rt::fatal::install();
    rt::fatal::set_restore_hook(&crash_restore);
}

void disarm_crash_restore() noexcept { rt::fatal::set_restore_hook(nullptr); }

// Stops at the first error, without flushing. An I/O that only buffers in `write`, as
// `StdTerminalIo` does, reports its errors from the flush.
std::error_code write_flush(TerminalIo& io, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        if (auto ec = io.write(part)) return ec;
    return io.flush();
}

}  // namespace

std::string title_sequence(std::string_view title) {
    std::string out = "\x1b]0;";
    out += title;
    out += '\x07';
    return out;
}

bool replay_from_env() { return std::getenv("QARV_REPLAY_FIXTURE") != nullptr; }

// ---- StdTerminalIo ----

StdTerminalIo::StdTerminalIo() {
    if (::isatty(0)) {
        tty_fd_ = 0;
    } else {
        tty_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Only a descriptor opened here is closed in the destructor; standard input is not ours to
        // close.
        own_tty_ = tty_fd_ >= 0;
    }
}

StdTerminalIo::~StdTerminalIo() {
    // Buffered sequences go out before the attributes change back and the descriptor is closed.
    flush();
    if (raw_) disable_raw();
    if (own_tty_) ::close(tty_fd_);
}

std::error_code StdTerminalIo::write(std::string_view bytes) {
    buffer_.append(bytes);
    return {};
}

// Writes until the buffer is empty, carrying on after short writes and interrupts. When the
// terminal takes nothing for now, it waits up to a second at a time and tries again, without a
// limit on the tries.
std::error_code StdTerminalIo::flush() {
    std::size_t done = 0;
    std::error_code ec;
    while (done < buffer_.size()) {
        ssize_t n = ::write(out_fd_, buffer_.data() + done, buffer_.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{out_fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            ec = last_error();
            break;
        }
    }
    // Cleared after an error as well: the unsent rest is dropped, and a later flush does not start
    // in the middle of a sequence.
    buffer_.clear();
    return ec;
}

std::error_code StdTerminalIo::enable_raw() {
    if (tty_fd_ < 0) return std::make_error_code(std::errc::not_a_stream);
    // Saved only once. Reading the attributes again while raw mode is on would make raw mode the
    // state to restore.
    if (!have_original_) {
        if (::tcgetattr(tty_fd_, &original_) != 0) return last_error();
        have_original_ = true;
    }
    termios raw = original_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(tty_fd_, TCSANOW, &raw) != 0) return last_error();
    raw_ = true;
    return {};
}

std::error_code StdTerminalIo::disable_raw() {
    // Raw mode was never entered, so there is nothing to put back.
    if (!have_original_) return {};
    if (::tcsetattr(tty_fd_, TCSANOW, &original_) != 0) return last_error();
    raw_ = false;
    return {};
}

std::error_code StdTerminalIo::size(Size& out) {
    winsize ws{};
    // Standard output is asked first; when it is a pipe or a file, the controlling terminal
    // answers instead.
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 && (tty_fd_ < 0 || ::ioctl(tty_fd_, TIOCGWINSZ, &ws) != 0))
        return last_error();
    out = Size{ws.ws_col, ws.ws_row};
    return {};
}

CrashTarget StdTerminalIo::crash_target() const {
    CrashTarget t;
    t.out_fd = out_fd_;
    t.tty_fd = tty_fd_;
    t.have_attributes = have_original_;
    t.original = original_;
    return t;
}

// ---- TerminalGuard ----

TerminalGuard::TerminalGuard(TerminalGuard&& other) noexcept
    : io_(other.io_), replay_(other.replay_), active_(other.active_), keyboard_pushed_(other.keyboard_pushed_) {
    // The source must end up inactive, or its destructor would switch the modes off under the new
    // guard. The global pointer moves along for the same reason: it would otherwise point at a
    // dead object.
    other.active_ = false;
    other.keyboard_pushed_ = false;
    if (g_active_guard == &other) g_active_guard = this;
}

TerminalGuard::~TerminalGuard() { suspend(); }

std::error_code TerminalGuard::enable_raw_modes() {
    if (auto ec = write_flush(*io_, {kMouseOn, kPasteOn, kFocusOn})) return ec;
    if (replay_) return {};
    // Counted as pushed from the attempt on: popping flags that were never
    // pushed is harmless, leaving pushed flags behind is not.
    keyboard_pushed_ = true;
    // Armed again before the push is written, so a crash right after it also pops the keyboard
    // flags.
    arm_crash_restore(*io_, true);
    return write_flush(*io_, {kKeyboardPush, kModifyKeysOn});
}

void TerminalGuard::suspend() noexcept {
    if (!active_) return;
    // Cleared before any output, which makes a second call, such as the destructor's after an
    // explicit suspend, do nothing.
    active_ = false;
    if (g_active_guard == this) g_active_guard = nullptr;
    if (keyboard_pushed_) {
        keyboard_pushed_ = false;
        write_flush(*io_, {kModifyKeysOff, kKeyboardPop});
    }
    // Each group is written on its own and its error dropped, so one failed write does not stop
    // the later steps.
    write_flush(*io_, {kDefaultPointer});
    write_flush(*io_, {kFocusOff, kPasteOff, kMouseOff});
    io_->disable_raw();
    write_flush(*io_, {kAutowrapOn, kLeaveAltScreen});
    write_flush(*io_, {kShowCursor, title_sequence("")});
    // Last, so that a crash during the steps above still runs the full restore.
    disarm_crash_restore();
}

std::error_code TerminalGuard::resume() {
    if (auto ec = io_->enable_raw()) return ec;
    // Set as soon as raw mode is on: if a later step fails, `suspend` or the destructor still
    // undoes what was entered.
    active_ = true;
    g_active_guard = this;
    arm_crash_restore(*io_, keyboard_pushed_);
    if (auto ec = write_flush(*io_, {kEnterAltScreen, kAutowrapOff, kHideCursor})) return ec;
    return enable_raw_modes();
}

// ---- init and release ----

tl::expected<Entered, std::error_code> init(TerminalIo& io, bool replay) {
    if (auto ec = io.enable_raw()) return tl::unexpected(ec);
    // Only after `enable_raw`, since that is what saves the attributes the crash target copies.
    // The keyboard flags are not pushed yet.
    arm_crash_restore(io, false);
    // Undoes the first steps by hand, because no active guard exists yet to do it.
    auto undo_screen = [&io](bool left_screen) {
        if (left_screen) write_flush(io, {kAutowrapOn, kLeaveAltScreen});
        io.disable_raw();
        disarm_crash_restore();
    };
    if (auto ec = write_flush(io, {kEnterAltScreen, kAutowrapOff})) {
        undo_screen(false);
        return tl::unexpected(ec);
    }
    Size size;
    if (auto ec = io.size(size)) {
        undo_screen(true);
        return tl::unexpected(ec);
    }
    Entered entered{TerminalGuard(io, replay), size};
    TerminalGuard& guard = entered.guard;
    // From here on, failures are undone through the guard.
    guard.active_ = true;
    g_active_guard = &guard;
    std::error_code ec = guard.enable_raw_modes();
    if (!ec) ec = write_flush(io, {title_sequence(kTitle)});
    if (ec) {
        guard.suspend();
        write_flush(io, {kShowCursor});
        return tl::unexpected(ec);
    }
    // The guard moves into the result, and its move constructor points `g_active_guard` at the new
    // place.
    return entered;
}

void release(TerminalIo& io) noexcept { write_flush(io, {kShowCursor}); }

void restore_active() noexcept {
    // `suspend` clears the pointer, so a repeated call finds nothing to do.
    if (g_active_guard) g_active_guard->suspend();
}

}  // namespace qarv::terminal
