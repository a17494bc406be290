// The update dialog through the real qarv on a pty: `qarv update` against a
// local HTTPS package index with stand-in `uv` commands (an upgrade that
// succeeds, one stopped with Ctrl+C, a SIGTERM while choosing), and the offer
// of a cached release at start-up against qarv-replay.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness/qarv_session.hpp"
#include "support/http_stub.hpp"
#include "support/scratch.hpp"
#include "support/written_to.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qarv::test::HttpStub;
using qarv::test::PtyScreen;

// This title marks the dialog as up in start() and in the start-up test, and its absence marks it
// as gone or never drawn.
constexpr const char* kUpdateTitle = "A new Qarv release is available";

// Each test first calls stand_in_uv() and then start(), because the run finds its `uv` through the
// scratch "bin" folder that start() puts at the front of PATH.
class ConsoleDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        tls = qarv::test::make_test_certificate(scratch.path().string());
        // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so nothing goes
        // on to dereference the empty `tls` or `server`.
        if (!tls) GTEST_SKIP() << "openssl is not available";
        server.emplace(*tls);
        // The index lists 2.27.0 as its newest version, which is the number start() and the
        // upgrade test look for on screen; these have to change together.
        server->on("GET", "/simple/zorvane-qarv/",
                   {{.body = R"({"versions":["2.26.0","2.27.0"],"files":[{"filename":"zorvane_qarv-2.27.0.tar.gz"}]})"}});
        fs::create_directories(scratch.path() / "bin");
        fs::create_directories(scratch.path() / "home");
        fs::create_directories(scratch.path() / "tools");
    }

    // A stand-in uv: an empty tool folder (so this copy is a package-index
    // install), and `upgrade_body` for `uv tool upgrade`.
    void stand_in_uv(const std::string& upgrade_body) {
        // The script picks its branch by the second word: `uv tool dir` prints the folder, `uv
        // tool upgrade` runs the body. The braces do not open a subshell, so an `exit 1` in the
        // body ends the whole script, while a body without an exit falls through to `exit 0` and
        // counts as a success.
        const fs::path uv = scratch.write("bin/uv", "#!/bin/sh\n[ \"$2\" = dir ] && { echo '" +
                                                        (scratch.path() / "tools").string() + "'; exit 0; }\n" +
                                                        "[ \"$2\" = upgrade ] && { " + upgrade_body + "; }\nexit 0\n");
        fs::permissions(uv, fs::perms::owner_all);
    }

    // `qarv update` on an 80x24 pty, up to its dialog.
    void start() {
        // A test may start twice. The earlier session is ended here, before the options of the
        // next one are built.
        session.reset();
        session.emplace(qarv::test::QarvOptions{.env = {{"PATH", (scratch.path() / "bin").string() + ":/usr/bin:/bin"},
                                                        {"SSL_CERT_FILE", tls->cert_file},
                                                        {"QARV_PACKAGE_INDEX_URL", server->base()}},
                                                .cols = 80,
                                                .rows = 24,
                                                .args = {"update"},
                                                .workspace = scratch.path()});
        auto& screen = session->screen();
        ASSERT_TRUE(screen.wait_for_text(kUpdateTitle, 20s)) << screen.screen_text();
        EXPECT_TRUE(screen.wait_for_text("2.26.0 → 2.27.0"));
        // The mark shows that "Update now" is selected from the start, so the tests can begin the
        // upgrade with Enter alone.
        EXPECT_TRUE(screen.wait_for_text("› Update now    " "  Cancel upgrade"));
    }

    // Back on the main screen with the cursor shown.
    static void expect_restored(const PtyScreen& screen) {
        EXPECT_EQ(screen.screen_text().find(kUpdateTitle), std::string::npos) << screen.screen_text();
        EXPECT_TRUE(screen.cursor().visible);
    }

    // Members are destroyed in reverse order: the session goes first, then the server it talks to,
    // and the scratch folder it works in last.
    qarv::test::ScratchDir scratch;
    std::optional<HttpStub::Tls> tls;
    std::optional<HttpStub> server;
    std::optional<qarv::test::QarvSession> session;
};

TEST_F(ConsoleDialogTest, EnterRunsTheUpgrade) {
    stand_in_uv("echo 'Updated zorvane-qarv v2.26.0 -> v2.27.0'");
    start();
    auto& screen = session->screen();
    screen.send("\r");
    EXPECT_TRUE(screen.wait_for_text("✔ Qarv was updated from 2.26.0 to 2.27.0.")) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("  Run qarv to start using the new version."));
    EXPECT_EQ(screen.wait_exit(), 0);
    expect_restored(screen);
    // The console check never records a dismissal.
    EXPECT_EQ(qarv::test::read_file(scratch.path() / "home" / "cache.toml").find("dismissed_version"),
              std::string::npos);
}

// An upgrade command whose output holds a title, a clipboard write, a clearing,
// concealed text, a bell and a C1 OSC: its line is printed with none of them.
TEST_F(ConsoleDialogTest, AFailedUpgradesOutputCannotActOnTheTerminal) {
    // The shell's printf turns the octal escapes into bytes and reads three digits at most, so
    // `\2350` is byte 0235 followed by a plain "0". Together with `\302` that byte is U+009D in
    // UTF-8, the one-character form of OSC. The closing `exit 1` is what makes the upgrade a
    // failure.
    stand_in_uv("printf 'one\\033]0;T\\007 two\\033]52;c;eA==\\007 three\\033[2J four \\033[8mfive\\033[0m "
                "six\\007 seven\\302\\2350;T\\302\\234 eight\\n'; exit 1");
    start();
    auto& screen = session->screen();
    screen.send("\r");
    // The sequences go together with their payloads ("0;T", "c;eA=="), but "five" stays: concealed
    // text loses its styling, not its words.
    EXPECT_TRUE(screen.wait_for_text("✗ Qarv was not updated: one two three four five six seven eight"))
        << screen.screen_text();
    EXPECT_EQ(screen.wait_exit(), 1);
    // Only the last printing of the message is examined, since the output before it holds the
    // dialog's own control sequences.
    std::string after = screen.output().substr(screen.output().rfind("✗ Qarv was not updated"));
    // The terminal writes each line feed as CR LF. Every pass drops one CR, turning "a\r\nb" into
    // "a\nb", so that ordinary line ends are not taken for a hazard.
    for (std::size_t at; (at = after.find("\r\n")) != std::string::npos;) after.erase(at, 1);
    EXPECT_EQ(qarv::test::terminal_hazard(after), "") << after;
}

// Both ways out must end with status 0, a restored screen and no word about a result.
TEST_F(ConsoleDialogTest, CtrlCStopsTheUpgradeAndSigtermEndsTheChoice) {
    const fs::path started = scratch.path() / "uv-started";
    // `$$` is the script's own process id. The sleep is far longer than the 5 seconds allowed for
    // the exit, so the run cannot pass by waiting for the upgrade to end.
    stand_in_uv("echo $$ > '" + started.string() + "'; sleep 30");
    {
        start();
        auto& screen = session->screen();
        screen.send("\r");
        ASSERT_TRUE(screen.wait_for_text("Updating zorvane-qarv…")) << screen.screen_text();
        // The shell creates the file before it writes to it, so the wait is for content: then the
        // upgrade is surely running when Ctrl+C arrives, and std::stoi below has a number to read.
        ASSERT_TRUE(screen.wait_until([&] { return !qarv::test::read_file(started).empty(); }));
        screen.send("\x03");
        EXPECT_EQ(screen.wait_exit(5s), 0);
        expect_restored(screen);
        // "Qarv was" begins both the success and the failure message, so its absence rules out
        // either.
        EXPECT_EQ(screen.screen_text().find("Qarv was"), std::string::npos) << screen.screen_text();
        // The stand-in was stopped with its group, not left upgrading.
        const pid_t uv = std::stoi(qarv::test::read_file(started));
        EXPECT_TRUE(qarv::test::process_gone(uv));
    }
    {
        start();
        auto& screen = session->screen();
        ::kill(screen.pid(), SIGTERM);
        EXPECT_EQ(screen.wait_exit(5s), 0);
        expect_restored(screen);
        EXPECT_EQ(screen.screen_text().find("Qarv was"), std::string::npos) << screen.screen_text();
    }
}

// The first run is offered the release from its cache file and declines; the second gets the file
// the first one left and must start without asking.
TEST(StartupDialog, ContinueRecordsTheDismissalAndTheNextStartShowsNoDialog) {
    const std::string fixture = "{}";
    const qarv::test::QarvSession::Env env = {{"PATH", "/usr/bin:/bin"}};
    std::string cache;
    {
        qarv::test::QarvSession run(fixture,
                                    {{"home/cache.toml", "seen_whats_new_version = \"2.26.0\"\n\n[update_cache]\n"
                                                         "latest_version = \"2.27.0\"\nstored_at_timestamp = 1\n"
                                                         "seen_whats_new_version = \"2.26.0\"\n"}},
                                    env, 80, 24);
        auto& screen = run.screen();
        ASSERT_TRUE(screen.wait_for_text(kUpdateTitle, 20s)) << screen.screen_text();
        EXPECT_TRUE(screen.wait_for_text("› Update now      Continue with current version"));
        // This is the right arrow key. Waiting for the mark to move before Enter is sent keeps the
        // test from choosing "Update now".
        screen.send("\x1b[C");
        ASSERT_TRUE(screen.wait_for_text("  Update now    › Continue with current version"));
        screen.send("\r");
        ASSERT_TRUE(run.wait_started()) << screen.screen_text();
        cache = qarv::test::read_file(run.workspace() / "home" / "cache.toml");
        EXPECT_NE(cache.find("dismissed_version = \"2.27.0\""), std::string::npos) << cache;
    }
    qarv::test::QarvSession again(fixture, {{"home/cache.toml", cache}}, env, 80, 24);
    ASSERT_TRUE(again.wait_started()) << again.screen().screen_text();
    // The whole output is searched, not the current screen, so a dialog that was drawn and cleared
    // again would still be found.
    EXPECT_EQ(again.screen().output().find(kUpdateTitle), std::string::npos);
}

}  // namespace
