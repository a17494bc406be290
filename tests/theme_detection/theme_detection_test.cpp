/*
 * Checks the sources of a dark or light answer: the terminal's reply to an OSC 11 background
 * query, the desktop's color preference, and the choice between them. Parsing is tested on plain
 * strings. The terminal probe runs in a forked child on a pseudo-terminal while the parent plays
 * the terminal, and the desktop query runs small shell scripts in place of the real tool. No
 * answer is a result of its own and leads on to the next source, with dark as the last resort.
 */
#include "theme_detection/theme_detection.hpp"
#include "theme_detection/unix.hpp"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qarv::theme_detection {
namespace {

const Answer kDark = true;
const Answer kLight = false;
const Answer kUnknown = std::nullopt;

TEST(ThemeDetection, ClassifiesOsc11Replies) {
    // The step lies between bb and bc. With the sRGB curve undone, bb (187/255) is about 0.497 and
    // bc (188/255) about 0.503, which fits a limit at half linear brightness and explains why 8080
    // is still dark. A channel is scaled by its own digit count, so a single f is full brightness.
    const std::pair<std::string, Answer> cases[] = {
        {"\x1b]11;rgb:0000/0000/0000\x07", kDark},
        {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", kLight},
        {"\x1b]11;rgb:ff/ff/ff\x07", kLight},
        {"\x1b]11;rgb:8080/8080/8080\x07", kDark},
        {"\x1b]11;rgb:bb/bb/bb\x07", kDark},
        {"\x1b]11;rgb:bc/bc/bc\x07", kLight},
        {"\x1b]11;rgb:FFFF/FFFF/FFFF\x07", kLight},
        {"junk\x1b]11;rgb:f/f/f\x07", kLight},
        {"\x1b]11;rgba:ffff/ffff/ffff\x07", kUnknown},
        {"\x1b]11;RGB:ffff/ffff/ffff\x07", kUnknown},
        {"\x1b]11;rgb:ffff/ffff\x07", kUnknown},
        {"\x1b]11;rgb:/ffff/ffff\x07", kUnknown},
        {"\x1b]11;rgb:ffff/ffff/", kUnknown},
        {"\x1b]11;rgb", kUnknown},
        {"", kUnknown},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(classify_osc11_response(bytes), expected) << bytes;
}

TEST(ThemeDetection, CompleteReply) {
    // The terminator counts just after the OSC 11 opening: a BEL in front of it does not complete
    // the reply, nor does a finished OSC 10 reply.
    const std::pair<std::string, bool> cases[] = {
        {"\x1b]11;rgb:0/0/0\x07", true},
        {"\x1b]11;rgb:0/0/0\x1b\\", true},
        {"\x1b]11;rgb:0/0/0", false},
        {"\x07\x1b]11;rgb:0/0", false},
        {"\x1b]10;rgb:0/0/0\x07", false},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(is_complete_osc11_response(bytes), expected) << bytes;
}

TEST(ThemeDetection, ClassifiesDesktopPreference) {
    EXPECT_EQ(classify_linux_appearance(true, "'prefer-dark'\n"), kDark);
    EXPECT_EQ(classify_linux_appearance(true, "  'prefer-light' "), kLight);
    EXPECT_EQ(classify_linux_appearance(true, "'default'\n"), kUnknown);
    // The first argument says whether the command succeeded; when false, even a clear
    // "prefer-dark" is ignored.
    EXPECT_EQ(classify_linux_appearance(false, "'prefer-dark'\n"), kUnknown);
}

TEST(ThemeDetection, ChoosesTheAutomaticTheme) {
    int asked = 0;
    // Builds a callable that counts its calls. The answer is captured by copy since the parameter
    // is gone when the callable runs.
    auto system = [&](Answer a) {
        return [&asked, a] {
            ++asked;
            return a;
        };
    };
    EXPECT_EQ(choose_auto_theme(kLight, system(kDark)), kLightTheme);
    EXPECT_EQ(choose_auto_theme(kDark, system(kLight)), kDarkTheme);
    EXPECT_EQ(asked, 0);  // the desktop is asked only without a terminal answer
    EXPECT_EQ(choose_auto_theme(kUnknown, system(kLight)), kLightTheme);
    EXPECT_EQ(choose_auto_theme(kUnknown, system(kUnknown)), kDarkTheme);
}

// Runs the terminal probe in a child on a pty; the parent plays the terminal:
// it waits for the query and answers with `reply` (or stays silent when empty).
struct ProbeRun {
    int answer = -1;  // 0 dark, 1 light, 2 unknown
    bool attributes_restored = false;
    bool queried = false;
};

// forkpty gives the child the pty as its standard streams. The child runs the probe and packs its
// findings into the exit code, which the parent unpacks after the pty closes.
ProbeRun probe_in_pty(const std::string& reply, bool inside_tmux) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::unsetenv("TMUX");
        ::unsetenv("STY");
        ::unsetenv("ZELLIJ");
        // Set after the multiplexer variables were removed, so the environment the tests run in
        // cannot change the outcome.
        if (inside_tmux) ::setenv("TMUX", "/tmp/tmux-1/default,1,0", 1);
        termios before{}, after{};
        ::tcgetattr(0, &before);
        Answer a = unix::detect_terminal_dark();
        ::tcgetattr(0, &after);
        const bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                          before.c_oflag == after.c_oflag;
        // The ones digit is the answer and the tens digit says whether the terminal flags were
        // restored: light with restored flags gives 11. _exit then ends the child without running
        // the test program's exit handlers.
        const int code = (a ? (*a ? 0 : 1) : 2) + (same ? 10 : 0);
        ::_exit(code);
    }
    ProbeRun run;
    std::string seen;
    // Read until the child has gone (the pty then reports end of input).
    while (true) {
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // On Linux, reading the master fails with EIO once the child's side is closed, so an error
        // here is the normal end.
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        // Searches what was gathered so far, as the query may be split over two reads; the flag
        // makes sure the reply is sent once.
        if (!run.queried && seen.find("\x1b]11;?\x07") != std::string::npos) {
            run.queried = true;
            if (!reply.empty()) [[maybe_unused]] auto w = ::write(master, reply.data(), reply.size());
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 11 % 10 gives 1, light. A child that was killed by a signal reports -1, which matches no
    // expected answer.
    run.answer = WIFEXITED(status) ? WEXITSTATUS(status) % 10 : -1;
    run.attributes_restored = WIFEXITED(status) && WEXITSTATUS(status) >= 10;
    ::close(master);
    return run;
}

TEST(ThemeDetection, AsksTheTerminalInAPty) {
    struct Case {
        const char* name;
        std::string reply;
        bool tmux;
        int answer;
        bool queried;
    };
    // In the silent case the child has to give up by itself, because the parent's read loop ends
    // just when the child is gone.
    const Case cases[] = {
        {"dark reply", "\x1b]11;rgb:1e1e/1e1e/2e2e\x07", false, 0, true},
        {"light reply ended by ST", "\x1b]11;rgb:fdfd/f6f6/e3e3\x1b\\", false, 1, true},
        {"no reply within the limit", "", false, 2, true},
        {"inside tmux no query", "", true, 2, false},
    };
    for (const auto& c : cases) {
        ProbeRun run = probe_in_pty(c.reply, c.tmux);
        EXPECT_EQ(run.answer, c.answer) << c.name;
        EXPECT_EQ(run.queried, c.queried) << c.name;
        EXPECT_TRUE(run.attributes_restored) << c.name;
    }
}

TEST(ThemeDetection, AsksTheDesktop) {
    const std::string dir = ::testing::TempDir();
    auto script = [&](const char* name, const char* body) {
        std::string path = dir + "/" + name;
        // The temporary stream closes at the end of this statement. Linux refuses to run a file
        // that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    };
    const std::string dark = script("qarv-gsettings-dark", "echo \"'prefer-dark'\"");
    // Prints a valid preference but exits with 1: the exit status outranks the output.
    const std::string fails = script("qarv-gsettings-fails", "echo \"'prefer-dark'\"; exit 1");
    // With exec the shell becomes the sleep itself, so there is one process to stop, not a shell
    // with a child.
    const std::string hangs = script("qarv-gsettings-hangs", "exec sleep 30");
    EXPECT_EQ(unix::detect_system_preferred_dark_with(dark.c_str()), kDark);
    EXPECT_EQ(unix::detect_system_preferred_dark_with(fails.c_str()), kUnknown);
    EXPECT_EQ(unix::detect_system_preferred_dark_with(hangs.c_str()), kUnknown);
    EXPECT_EQ(unix::detect_system_preferred_dark_with("/nonexistent/gsettings"), kUnknown);
}

}  // namespace
}  // namespace qarv::theme_detection
