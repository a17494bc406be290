/*
 * Checks how the app-server's command line is worked out from environment variables, and how
 * start-up timings are recorded and reported. The launch tests give launch_from_env a fake
 * environment and a base directory, and try the word splitter by itself as well. The recorder
 * tests first format made-up instants, then switch real recorders on and off through variables.
 * The process start and the first draw are kept outside the recorders and shared by the whole
 * process, so their checks must not depend on which test ran first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "startup/launch.hpp"
#include "support/env.hpp"
#include "support/scratch.hpp"

namespace qarv::startup::launch {
namespace {

using V = std::vector<std::string>;

// The replay program wins, then the command, then the binary, then the uv default. Replay needs
// both of its variables, though the fixture's value may be empty, and its path keeps its blanks
// while the binary's is trimmed.
TEST(Launch, FromEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string program;
        // A command gives its own arguments and gets no --experimental-harness; a binary does. If
        // its quoting is broken it is split at blanks, so "srv 'a b" gives srv, 'a and b.
        V args;
        std::string cwd;
    } cases[] = {
        {"default", {}, "uv", {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/start"},
        {"bin trimmed", {{"QARV_APP_SERVER_BIN", "  /opt/srv \t"}}, "/opt/srv", {"--experimental-harness"}, "/start"},
        {"blank bin ignored", {{"QARV_APP_SERVER_BIN", "   "}}, "uv",
         {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/start"},
        {"bin not UTF-8 ignored", {{"QARV_APP_SERVER_BIN", "/opt/\xff"}}, "uv",
         {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/start"},
        {"cmd of four words", {{"QARV_APP_SERVER_CMD", "python -m srv --debug"}}, "python", {"-m", "srv", "--debug"},
         "/start"},
        {"cmd with quotes split as a shell does",
         {{"QARV_APP_SERVER_CMD", R"('/my dir/srv' "a b" c\ d 'it''s' "q\"x\$y\z")"}},
         "/my dir/srv",
         {"a b", "c d", "its", "q\"x$y\\z"},
         "/start"},
        {"cmd with an unterminated quote splits at blanks",
         {{"QARV_APP_SERVER_CMD", "srv 'a b"}},
         "srv",
         {"'a", "b"},
         "/start"},
        {"cmd with a trailing backslash splits at blanks", {{"QARV_APP_SERVER_CMD", "srv a\\"}}, "srv", {"a\\"},
         "/start"},
        {"cmd wins over bin", {{"QARV_APP_SERVER_CMD", "x"}, {"QARV_APP_SERVER_BIN", "y"}}, "x", {}, "/start"},
        {"cmd of empty quotes has one empty word", {{"QARV_APP_SERVER_CMD", "'' a"}}, "", {"a"}, "/start"},
        {"blank cmd falls through", {{"QARV_APP_SERVER_CMD", " \t "}, {"QARV_APP_SERVER_BIN", "y"}}, "y",
         {"--experimental-harness"}, "/start"},
        {"replay wins with an empty fixture value",
         {{"QARV_REPLAY_FIXTURE", ""},
          {"QARV_REPLAY_BIN", " /r/replay "},
          {"QARV_APP_SERVER_CMD", "x"},
          {"QARV_APP_SERVER_BIN", "y"}},
         " /r/replay ",
         {},
         "/start"},
        {"replay bin without fixture ignored", {{"QARV_REPLAY_BIN", "/r"}}, "uv",
         {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/start"},
        {"fixture without replay bin ignored", {{"QARV_REPLAY_FIXTURE", "f.json"}, {"QARV_APP_SERVER_BIN", "y"}}, "y",
         {"--experimental-harness"}, "/start"},
        {"relative cwd joined onto the base", {{"QARV_APP_SERVER_CWD", "sub/dir"}}, "uv",
         {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/start/sub/dir"},
        {"absolute cwd used unchanged", {{"QARV_APP_SERVER_CWD", "/elsewhere"}}, "uv",
         {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/elsewhere"},
        {"empty cwd is the base", {{"QARV_APP_SERVER_CWD", ""}}, "uv",
         {"run", "--quiet", "qarv-app-server", "--experimental-harness"}, "/start"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Launch launch = launch_from_env("/start", test::fake_env(tc.env));
        EXPECT_EQ(launch.program, tc.program);
        EXPECT_EQ(launch.args, tc.args);
        // Compared as paths, "/start/" and "/start" differ, so an empty directory variable must
        // leave the base as it is.
        EXPECT_EQ(launch.cwd, std::filesystem::path(tc.cwd));
    }
}

TEST(Launch, ShellWordSplitter) {
    EXPECT_EQ(split_shell_words("  a\tb\n c  "), (V{"a", "b", "c"}));
    // Empty input is valid and gives no words; nullopt is kept for input that cannot be split.
    EXPECT_EQ(split_shell_words(""), V{});
    // Quotes do not end a word, so the pieces around them join up: ab cd.
    EXPECT_EQ(split_shell_words("a\"b c\"d"), (V{"ab cd"}));
    // Words are split but not expanded: $HOME and ~ stay as written.
    EXPECT_EQ(split_shell_words("'$HOME' \"~\""), (V{"$HOME", "~"}));
    EXPECT_EQ(split_shell_words("\"unterminated"), std::nullopt);
    EXPECT_EQ(split_shell_words("x \\"), std::nullopt);
}

TEST(StartupRecorder, ReportLinesAndSwitch) {
    using namespace std::chrono;
    auto start = Clock::now();
    // Times are cut to whole milliseconds, not rounded: 900 microseconds give 0 and 12.999 ms give
    // 12. A stage before the start gives 0 instead of a negative number, and a repeated name keeps
    // both lines.
    std::vector<StartupRecorder::Stage> stages = {
        {"process_entry", start + microseconds(900)},
        {"cli_parsed", start + milliseconds(12) + microseconds(999)},
        {"first_draw", start - milliseconds(5)},
        {"cli_parsed", start + seconds(2)},
    };
    EXPECT_EQ(format_startup_report(start, stages),
              "qarv-startup process_entry=0ms\nqarv-startup cli_parsed=12ms\nqarv-startup first_draw=0ms\n"
              "qarv-startup cli_parsed=2000ms\n");

    // An empty value or one that is not UTF-8 leaves the recorder off, and record then stores
    // nothing.
    for (const char* value : {"", "\xff"}) {
        StartupRecorder off(test::fake_env({{"QARV_STARTUP_TIMINGS", value}}));
        off.record("process_entry");
        EXPECT_FALSE(off.enabled());
        EXPECT_TRUE(off.stages().empty());
    }
    StartupRecorder on(test::fake_env({{"QARV_STARTUP_TIMINGS", "1"}}));
    on.record("process_entry");
    on.record("cli_parsed");
    ASSERT_EQ(on.stages().size(), 2u);
    EXPECT_STREQ(on.stages()[1].first, "cli_parsed");
    // Two calls may fall on the same clock tick, so equal instants are allowed.
    EXPECT_LE(on.stages()[0].second, on.stages()[1].second);
    ASSERT_TRUE(process_start());
    EXPECT_LE(*process_start(), on.start());  // the first recorder fixed it
}

// Instants for the benchmarks go to their own file, never into the report.
TEST(StartupRecorder, InstantsStayOutOfTheReport) {
    test::ScratchDir dir;
    const auto file = dir.path() / "instants";
    StartupRecorder both(test::fake_env({{"QARV_STARTUP_TIMINGS", "1"}, {"QARV_STARTUP_INSTANTS", file.native()}}));
    both.record("process_entry");
    // mark adds to the instants and record to the stages; each list must hold just its own entry.
    both.mark("wizard_first_draw");
    ASSERT_EQ(both.stages().size(), 1u);
    ASSERT_EQ(both.instants().size(), 1u);
    ::testing::internal::CaptureStderr();
    // The report goes to standard error, so the capture has to surround this call. The instants
    // file is read after it.
    both.flush();
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.rfind("qarv-startup process_entry=", 0), 0u) << report;
    EXPECT_EQ(report.find("wizard_first_draw"), std::string::npos) << report;
    std::ifstream in(file);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written.rfind("qarv-startup wizard_first_draw=", 0), 0u) << written;
    EXPECT_EQ(written.find("process_entry"), std::string::npos) << written;

    // Without the instants variable, mark stores nothing even though the report is on.
    StartupRecorder report_only(test::fake_env({{"QARV_STARTUP_TIMINGS", "1"}}));
    report_only.mark("cache_loaded");
    EXPECT_TRUE(report_only.instants().empty());
}

TEST(StartupRecorder, FirstDrawKeepsTheFirstInstant) {
    // An earlier draw in the same process may already have set the instant, so the test asks just
    // that a second call leaves it unchanged.
    mark_first_draw();
    auto first = first_draw();
    ASSERT_TRUE(first);
    mark_first_draw();
    EXPECT_EQ(first_draw(), first);
}

}  // namespace
}  // namespace qarv::startup::launch
