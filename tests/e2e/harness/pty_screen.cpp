/*
 * Runs a child on a pseudo-terminal and keeps a libvterm screen in step with what it writes.
 * Output is read only in pump, which hands it to feed; feed logs the bytes, updates the screen and
 * writes libvterm's answers back to the child. The waiting methods loop over pump and reap, while
 * the methods that read cells and text never touch the pty, so they show the state as of the last
 * pump. A child has to be started before anything is sent, and its exit status is kept once
 * collected, because a process can be waited for only once.
 */
#include "e2e/harness/pty_screen.hpp"

#include "tui/unicode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qarv::test {

namespace {

// The user pointer is the address of cursor_visible_, registered in the constructor. Returning 1
// tells libvterm that the property was handled.
int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = val->boolean != 0;
    return 1;
}

ScreenColor convert(const VTermColor& c, bool is_fg) {
    ScreenColor out;
    // The default test has to come first: libvterm marks a default colour with a flag beside its
    // indexed or RGB type, so the tests below would report it as an explicit colour.
    if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = ScreenColor::Kind::Indexed;
        out.index = c.indexed.idx;
    } else {
        out.kind = ScreenColor::Kind::Rgb;
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
    }
    return out;
}

// libvterm keeps the pointer to this table rather than a copy, so the table must outlive every
// screen. The callbacks left null are skipped.
VTermScreenCallbacks g_callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = on_settermprop;
    return cb;
}();

}  // namespace

PtyScreen::PtyScreen(int cols, int rows) : cols_(cols), rows_(rows) {
    // libvterm takes rows before columns, the reverse of this constructor's order.
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &g_callbacks, &cursor_visible_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

PtyScreen::~PtyScreen() {
    // A child whose status was already collected must not be signalled, since its pid may belong
    // to another process by now. One that is still unreaped is killed and waited for, so no zombie
    // is left.
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (vt_) vterm_free(vt_);
}

void PtyScreen::spawn(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::vector<std::string>& unset) {
    std::vector<std::string> args = argv;
    spawn_function([args, env, unset]() -> int {
        for (const auto& name : unset) ::unsetenv(name.c_str());
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> cargv;
        // The pointers refer to the strings captured in args, which stay alive until the exec
        // replaces the process.
        for (const auto& a : args) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        ::execvp(cargv[0], cargv.data());
        // Reached only when execvp failed; 127 is the shell's status for a command that was not
        // found.
        return 127;
    });
}

void PtyScreen::spawn_function(const std::function<int()>& body) {
    // pid_ is not cleared when the child ends, so one object starts at most one child in its life.
    if (pid_ > 0) throw std::runtime_error("PtyScreen: a child is already running");
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols_);
    ws.ws_row = static_cast<unsigned short>(rows_);
    pid_t pid = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
    if (pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        int rc = 127;
        // This runs in the forked copy of the test process. An exception must not unwind into the
        // test runner's frames, so it becomes status 126.
        try {
            rc = body();
        } catch (...) {
            rc = 126;
        }
        ::_exit(rc);
    }
    // Only the parent gets here. The master is made non-blocking so that a full pty gives send an
    // EAGAIN instead of blocking it.
    pid_ = pid;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

void PtyScreen::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // The child may be stuck writing output that nobody reads. Draining it here lets the
            // child get back to reading its input, which makes room for the rest of the bytes.
            pump(std::chrono::milliseconds(10));
            continue;
        }
        if (n <= 0) throw std::runtime_error("PtyScreen: writing to the pty failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyScreen::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    vterm_set_size(vt_, rows, cols);
}

void PtyScreen::feed(const char* data, std::size_t len) {
    output_.append(data, len);
    vterm_input_write(vt_, data, len);
    // Answers to the child's queries (cursor position, device attributes).
    char reply[256];
    std::size_t n;
    // Replies longer than the buffer go out in several rounds, until libvterm has none left.
    while ((n = vterm_output_read(vt_, reply, sizeof reply)) > 0) {
        std::size_t off = 0;
        while (off < n) {
            ssize_t w = ::write(master_, reply + off, n - off);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    }
}

// A quiet child makes this wait out the whole timeout. Output already queued is still read after
// the deadline, so a timeout of 0 drains what is there without waiting.
void PtyScreen::pump(std::chrono::milliseconds timeout) {
    if (master_ < 0) return;
    auto deadline = Clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd p {master_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (r <= 0) return;
        char buf[8192];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            feed(buf, static_cast<std::size_t>(n));
            continue;  // drain what is there, then return on the next quiet poll
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EOF or EIO: the child closed the pty
    }
}

bool PtyScreen::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        // The condition is tested before the clock, so even a timeout of 0 tests it once.
        if (pred()) return true;
        if (Clock::now() >= deadline) return false;
        pump(std::chrono::milliseconds(20));
        reap(false);
        if (exit_status_) {
            // Output written just before the exit may still be in the pty, so it is read before
            // the condition gets its last test.
            pump(std::chrono::milliseconds(20));
            return pred();
        }
    }
}

bool PtyScreen::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout);
}

void PtyScreen::reap(bool block) {
    if (pid_ <= 0 || exit_status_) return;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        // An exit with 3 gives 3; a child killed by SIGKILL, signal 9, gives 137.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

std::optional<int> PtyScreen::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!exit_status_ && Clock::now() < deadline) {
        pump(std::chrono::milliseconds(20));
        reap(false);
    }
    pump(std::chrono::milliseconds(0));
    return exit_status_;
}

ScreenCell PtyScreen::cell(int row, int col) const {
    ScreenCell out;
    VTermScreenCell c{};
    VTermPos pos{row, col};
    // A position outside the screen gives a blank cell with default attributes.
    if (!vterm_screen_get_cell(screen_, pos, &c)) return out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) tui::append_utf8(out.text, c.chars[i]);
    out.width = c.width;
    out.bold = c.attrs.bold;
    out.italic = c.attrs.italic;
    out.underline = c.attrs.underline != 0;
    out.reverse = c.attrs.reverse;
    out.strike = c.attrs.strike;
    out.fg = convert(c.fg, true);
    out.bg = convert(c.bg, false);
    return out;
}

std::string PtyScreen::row_text(int row) const {
    std::string out;
    for (int col = 0; col < cols_;) {
        ScreenCell c = cell(row, col);
        out += c.text.empty() ? std::string(" ") : c.text;
        // A wide symbol moves on by two columns, so its right half does not add a space to the
        // text.
        col += c.width > 0 ? c.width : 1;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string PtyScreen::screen_text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        if (r) out += '\n';
        out += row_text(r);
    }
    return out;
}

// The text has to lie within one row; a match that wraps onto the next is not found.
std::optional<std::pair<int, int>> PtyScreen::find_text(std::string_view text) const {
    for (int r = 0; r < rows_; ++r) {
        const std::string row = row_text(r);
        const auto at = row.find(text);
        if (at == std::string::npos) continue;
        // Walk the cells as row_text does until the byte offset is reached.
        int col = 0;
        // The match is a byte offset but the result is a column. In the row "▶ 1/3" the text "1/3"
        // starts at byte 4: the triangle takes 3 bytes and the space 1, so the walk stops at
        // column 2.
        for (std::size_t byte = 0; col < cols_ && byte < at;) {
            const ScreenCell c = cell(r, col);
            byte += c.text.empty() ? 1 : c.text.size();
            col += c.width > 0 ? c.width : 1;
        }
        return std::pair{r, col};
    }
    return std::nullopt;
}

ScreenCursor PtyScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return ScreenCursor{pos.row, pos.col, cursor_visible_};
}

}  // namespace qarv::test
