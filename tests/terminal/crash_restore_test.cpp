// A child that has entered the full-screen modes dies abnormally; the terminal
// must come back whole: modes off, main screen, cursor visible, cooked input.
#include "terminal/terminal.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

namespace qarv::terminal {
namespace {

// The defaults are what a restored terminal must show, so a mode libvterm never reports counts as
// off; the test therefore also checks that the alternate screen was entered.
struct ScreenModes {
    bool altscreen = false;
    bool cursor_visible = true;
    int mouse = VTERM_PROP_MOUSE_NONE;
};

// Each report overwrites the last, so the final state wins. Returning 1 accepts the change;
// libvterm drops a property whose callback returns 0.
int on_termprop(VTermProp prop, VTermValue* val, void* user) {
    auto* m = static_cast<ScreenModes*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) m->altscreen = val->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) m->cursor_visible = val->boolean;
    if (prop == VTERM_PROP_MOUSE) m->mouse = val->number;
    return 1;
}

ScreenModes modes_after(const std::string& bytes) {
    ScreenModes modes;
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermState* state = vterm_obtain_state(vt);
    VTermStateCallbacks cb{};
    cb.settermprop = &on_termprop;
    vterm_state_set_callbacks(state, &cb, &modes);
    // libvterm keeps pointers to `cb` and `modes`, so both must live until vterm_free. The
    // callbacks go in before the reset so that its reports are seen too.
    vterm_state_reset(state, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    vterm_free(vt);
    return modes;
}

// True when the last `off` comes after the last `on`.
bool switched_off(const std::string& bytes, std::string_view on, std::string_view off) {
    auto last_on = bytes.rfind(on);
    auto last_off = bytes.rfind(off);
    return last_on != std::string::npos && last_off != std::string::npos && last_off > last_on;
}

enum class Death { Segv, Terminate };

// Runs in the child. `entered` is still alive at either death, so no destructor restores the
// terminal. If raise came back, terminate would end the child with SIGABRT and the signal check
// would fail.
void enter_and_die(Death how) {
    StdTerminalIo io;
    auto entered = init(io, false);
    if (!entered) ::_exit(3);
    if (how == Death::Segv) ::raise(SIGSEGV);
    std::terminate();
}

TEST(CrashRestore, AbnormalExitRestoresTheTerminal) {
    struct Case {
        const char* name;
        Death how;
        int signal;
    };
    const Case cases[] = {{"fatal signal", Death::Segv, SIGSEGV}, {"std::terminate", Death::Terminate, SIGABRT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1;
        pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            enter_and_die(c.how);
            ::_exit(4);
        }
        std::string bytes;
        // Drains the output before waitpid, so a child with much to write can't block on a full
        // pty. Once the child is gone, read on a Linux pty master fails with EIO, which ends the
        // loop like 0 does.
        while (true) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit by code, such as 3 from a failed init, stops here with the output shown.
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << " output " << bytes;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        // The modes were entered, then switched off again.
        ASSERT_NE(bytes.find(kEnterAltScreen), std::string::npos);
        const ScreenModes modes = modes_after(bytes);
        EXPECT_FALSE(modes.altscreen);
        EXPECT_TRUE(modes.cursor_visible);
        EXPECT_EQ(modes.mouse, VTERM_PROP_MOUSE_NONE);
        EXPECT_TRUE(switched_off(bytes, kPasteOn, kPasteOff));
        EXPECT_TRUE(switched_off(bytes, kFocusOn, kFocusOff));
        EXPECT_TRUE(switched_off(bytes, kKeyboardPush, kKeyboardPop));
        EXPECT_TRUE(switched_off(bytes, kModifyKeysOn, kModifyKeysOff));
        EXPECT_TRUE(switched_off(bytes, "\x1b[?1006h", "\x1b[?1006l"));
        // Reversed pair: switching autowrap off is the mode entered, switching it on is the
        // restore.
        EXPECT_TRUE(switched_off(bytes, kAutowrapOff, kAutowrapOn));

        // Cooked input again.
        termios t{};
        ASSERT_EQ(::tcgetattr(master, &t), 0);
        EXPECT_TRUE(t.c_lflag & ICANON);
        EXPECT_TRUE(t.c_lflag & ECHO);
        ::close(master);
    }
}

}  // namespace
}  // namespace qarv::terminal
