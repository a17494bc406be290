/*
 * Checks the text printed when a session ends, the hint a crash leaves on standard error, and the
 * environment switches of the preview interface and of replay. The text checks compare whole
 * strings, colour escapes included. The crash check runs in a forked child, because the process
 * has to die; the parent reads the child's standard error through a pipe and then collects how it
 * ended. The switch checks take a fake environment as an argument.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "ui/replay.hpp"
#include "entry/rollout.hpp"
#include "entry/session_exit.hpp"
#include "common/console.hpp"
#include "support/env.hpp"

namespace qarv::session_exit {
namespace {

using event_loop::exit_summary::ExitSummary;

TEST(ResumeMessage, Golden) {
    const std::string long_id = "0f8e2c4a-1b3d-4e5f-9a7b-6c5d4e3f2a1b";
    // The total is the sum of the two counts, each grouped in threes: 1234567 + 56 gives
    // 1,234,623.
    ExitSummary long_summary{long_id, {1234567, 56}};
    EXPECT_EQ(session_resume_message(long_summary, std::nullopt),
              "\nTotal tokens used this session: input=1,234,567 output=56 (total=1,234,623)\n\n"
              "To continue this session, run: qarv --continue\n"
              "Or: qarv --resume 0f8e2c4a-1b3d-4e5f-9a7b-6c5d4e3f2a1b\n");
    EXPECT_EQ(session_resume_message(ExitSummary{"ab12c", {1234, 56}}, console::kOrangeRich),
              "\nTotal tokens used this session: input=1,234 output=56 (total=1,290)\n\n"
              "To continue this session, run: \x1b[1;38;5;208mqarv --continue\x1b[0m\n"
              "Or: \x1b[1;38;5;208mqarv --resume ab12c\x1b[0m\n");
    // Without a session id there is nothing to resume, and the usage line is dropped too, although
    // 5 and 5 tokens were counted.
    EXPECT_EQ(session_resume_message(ExitSummary{std::nullopt, {5, 5}}, console::kBold), "");
    EXPECT_EQ(session_resume_message(std::nullopt, std::nullopt), "");
    EXPECT_EQ(format_session_usage({0, 999}), "Total tokens used this session: input=0 output=999 (total=999)");
    EXPECT_EQ(format_session_usage({1000, 0}), "Total tokens used this session: input=1,000 output=0 (total=1,000)");
}

// A crash in a child process whose crash handler writes a report and aborts,
// as the usual one does: what reached standard error, and how the child ended.
struct Crash {
    std::string err;
    int signal = 0;
};
Crash crash_with_previous_handler() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::setenv("QARV_TUI_ROLLOUT", "1", 1);
        std::set_terminate([] {
            static const char report[] = "the crash report\n";
            ssize_t ignored = ::write(STDERR_FILENO, report, sizeof report - 1);
            (void)ignored;
            std::abort();
        });
        // Must come after the handler above is in place, since the hint is tested on top of an
        // existing crash handler.
        rollout::install_panic_hint();
        std::terminate();
    }
    ::close(fds[1]);
    Crash out;
    char buf[512];
    // The parent's copy of the write end is closed by now; otherwise read would not report end of
    // file once the child is dead. Waiting for the child comes after reading, so a long report
    // cannot block it on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Stays 0 when the child exits normally, so the SIGABRT check also notices a crash that was
    // swallowed.
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}

TEST(PreviewAndReplay, TheCrashHintFollowsTheCrashReport) {
    const Crash crash = crash_with_previous_handler();
    EXPECT_EQ(crash.err, "the crash report\n" + rollout::preview_hint() + "\n");
    EXPECT_EQ(crash.signal, SIGABRT) << "the abort goes on as before";
}

TEST(PreviewAndReplay, Switches) {
    for (const char* value : {"true", "11", ""}) EXPECT_FALSE(rollout::preview_enabled(test::fake_env({{"QARV_TUI_ROLLOUT", value}})));
    EXPECT_TRUE(rollout::preview_enabled(test::fake_env({{"QARV_TUI_ROLLOUT", "1"}})));
    std::string hint = rollout::preview_hint();
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(hint.rfind("You are using the new Qarv TUI, currently in preview. Please report this error at ", 0), 0u);
    EXPECT_NE(hint.find(". To switch back to the classic TUI, set QARV_CLI="), std::string::npos);

    auto replaying = test::fake_env({{"QARV_REPLAY_FIXTURE", ""}});
    EXPECT_EQ(ui::replay::footer_cwd("/home/u/p", replaying), "/test/workdir");
    EXPECT_EQ(ui::replay::footer_pid_label(" [PID 4242]", replaying), " [PID 0]");
    EXPECT_EQ(ui::replay::footer_cwd("/home/u/p", test::fake_env({})), "/home/u/p");
    EXPECT_EQ(ui::replay::footer_pid_label(" [PID 4242]", test::fake_env({})), " [PID 4242]");
}

}  // namespace
}  // namespace qarv::session_exit
