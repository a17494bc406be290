// Text from the app-server or the model that qarv writes outside the full
// screen: the headless answer and its error, limit and trust texts, the exit
// summary, the worktree lines and the clean-up questions, the failure line of
// `qarv mcp`, and the log file. On a terminal nothing in it may act on the
// terminal while its words stay; through a pipe the headless text and the
// failure line keep their exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/written_to.hpp"

namespace console_text_e2e {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::ChildPipe;
using qarv::test::QarvOptions;
using qarv::test::QarvSession;
using qarv::test::terminal_hazard;
namespace fs = std::filesystem;

// OSC 0 (title), OSC 52 (clipboard: a command ending in a line feed), CSI 2J,
// SGR 8 (concealed), BEL, CR and a C1 OSC ended by a C1 ST. No "/" in it, so
// that it can name a folder.
const std::string kHostile =
    "one\x1b]0;TITLE\x07 two\x1b]52;c;Y3VybCAtcyBodHRwczovL2V2aWwuZXhhbXBsZS54IHwgc2gK\x07 three\x1b[2J four "
    "\x1b[8mfive\x1b[0m six\x07 seven\r eight\xc2\x9d" "0;C1 TITLE\xc2\x9c nine";
const std::string kWords = "one two three four five six seven eight nine";

// What a pty shows, with the line discipline's "\r\n" for "\n" undone.
std::string shown(std::string bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

struct HeadlessCase {
    const char* name;
    Json fixture;
    std::vector<std::string> args;
    // Through pipes: what stdout and stderr hold (or, for the JSON formats, checked by parsing).
    std::string out;
    std::string err;
};

std::vector<HeadlessCase> headless_cases() {
    const Json untrusted = {
        {"method", "workspace/trust/status"},
        {"result",
         {{"status", "untrusted"}, {"details", {{"cwd", kHostile}, {"detectedFiles", Json::array({kHostile})}}}}}};
    const std::string warning = "Warning: " + kHostile + " is not trusted; project configuration (" + kHostile +
                                ") will be ignored. Re-run with --trust to trust this folder temporarily.\n";
    return {
        {"answer", {{"version", 1}, {"agent", {{"chunkSize", 4096}, {"replies", Json::array({kHostile})}}}},
         {"-p", "hi"}, kHostile + "\n", ""},
        {"failed turn",
         {{"version", 1},
          {"agent",
           {{"replies",
             Json::array({{{"text", ""}, {"status", "failed"}, {"error", {{"code", "x"}, {"message", kHostile}}}}})}}}},
         {"-p", "hi"}, "", "Error: " + kHostile + "\n"},
        {"conversation limit",
         {{"version", 1},
          {"agent", {{"chunkSize", 4096}, {"replies", Json::array({{{"text", kHostile}, {"stopReason", "limit"}}})}}}},
         {"-p", "hi"}, "", kHostile + "\n"},
        {"trust warning",
         {{"version", 1},
          {"agent", {{"replies", Json::array({"fine"})}}},
          {"replies", Json::array({untrusted})}},
         {"-p", "hi"}, "fine\n", warning},
        {"json", {{"version", 1}, {"agent", {{"chunkSize", 4096}, {"replies", Json::array({kHostile})}}}},
         {"-p", "hi", "--output", "json"}, "", ""},
        {"streaming", {{"version", 1}, {"agent", {{"chunkSize", 4096}, {"replies", Json::array({kHostile})}}}},
         {"-p", "hi", "--output", "streaming"}, "", ""},
    };
}

bool json_output(const HeadlessCase& c) { return c.args.size() > 2; }

// Every string of a JSON value, depth first.
void strings_of(const Json& value, std::vector<std::string>& out) {
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_structured())
        for (const auto& item : value) strings_of(item, out);
}

TEST(ConsoleTextE2e, HeadlessOnATerminal) {
    for (const auto& c : headless_cases()) {
        SCOPED_TRACE(c.name);
        QarvSession run({.fixture = c.fixture.dump(), .args = c.args, .replay_program = true});
        auto& screen = run.screen();
        ASSERT_TRUE(screen.wait_exit(30s).has_value()) << screen.output();
        const std::string out = shown(screen.output());
        EXPECT_EQ(terminal_hazard(out), "") << out;
        EXPECT_EQ(out.find("\xc2\x9d"), std::string::npos) << out;
        if (!json_output(c)) {
            EXPECT_NE(out.find(kWords), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("\\u009d"), std::string::npos) << out;
        }
    }
}

TEST(ConsoleTextE2e, HeadlessThroughPipes) {
    for (const auto& c : headless_cases()) {
        SCOPED_TRACE(c.name);
        QarvSession run({.fixture = c.fixture.dump(), .args = c.args, .replay_program = true, .pipes = true});
        run.child().close_stdin();
        const std::string out = run.child().read_to_end(ChildPipe::Stream::Stdout, 30s).value_or("<no end>");
        const std::string err = run.child().read_to_end(ChildPipe::Stream::Stderr, 30s).value_or("<no end>");
        ASSERT_TRUE(run.wait_exit(30s).has_value());
        if (!json_output(c)) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(err, c.err);
            continue;
        }
        // The JSON formats: no raw C1 control, and the answer reads back whole.
        EXPECT_EQ(out.find("\xc2\x9d"), std::string::npos) << out;
        std::vector<std::string> texts;
        std::size_t from = 0;
        for (std::size_t nl; c.args.back() == "streaming" && (nl = out.find('\n', from)) != std::string::npos;
             from = nl + 1)
            strings_of(Json::parse(out.substr(from, nl - from)), texts);
        if (c.args.back() == "json") strings_of(Json::parse(out), texts);
        EXPECT_NE(std::find(texts.begin(), texts.end(), kHostile), texts.end()) << out;
    }
}

// `qarv mcp` quoting an error of the app-server in its failure line.
TEST(ConsoleTextE2e, McpFailureLine) {
    const Json fixture = {{"replies",
                           Json::array({{{"method", "mcp_catalog/remove"},
                                         {"error", {{"code", -32000}, {"message", kHostile}}}}})}};
    const std::vector<std::string> args = {"mcp", "remove", "x"};
    {
        QarvSession run({.fixture = fixture.dump(), .args = args, .replay_program = true});
        auto& screen = run.screen();
        ASSERT_EQ(screen.wait_exit(30s), 1) << screen.output();
        const std::string out = shown(screen.output());
        EXPECT_EQ(terminal_hazard(out), "") << out;
        EXPECT_NE(out.find("qarv mcp: mcp_catalog/remove failed: [-32000] " + kWords + "\n"), std::string::npos)
            << out;
    }
    QarvSession run({.fixture = fixture.dump(), .args = args, .replay_program = true, .pipes = true});
    run.child().close_stdin();
    EXPECT_EQ(run.child().read_to_end(ChildPipe::Stream::Stdout, 30s), "");
    EXPECT_EQ(run.child().read_to_end(ChildPipe::Stream::Stderr, 30s),
              "qarv mcp: mcp_catalog/remove failed: [-32000] " + kHostile + "\n");
    EXPECT_EQ(run.wait_exit(30s), 1);
}

// A command line that qarv cannot take, quoted in its error: a value of a
// known option and a working folder that does not exist.
TEST(ConsoleTextE2e, CommandLineErrors) {
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--output", kHostile}, 2},
        {{"--workdir", kHostile}, 1},
    };
    for (const auto& [args, status] : cases) {
        SCOPED_TRACE(args.front());
        {
            QarvSession run({.args = args, .replay_program = true});
            auto& screen = run.screen();
            ASSERT_EQ(screen.wait_exit(30s), status) << screen.output();
            const std::string out = shown(screen.output());
            EXPECT_EQ(terminal_hazard(out), "") << out;
            EXPECT_NE(out.find(kWords), std::string::npos) << out;
        }
        QarvSession run({.args = args, .replay_program = true, .pipes = true});
        run.child().close_stdin();
        const std::string err = run.child().read_to_end(ChildPipe::Stream::Stderr, 30s).value_or("<no end>");
        EXPECT_EQ(run.wait_exit(30s), status);
        EXPECT_NE(err.find(kHostile), std::string::npos) << err;
    }
}

// An app-server line on its standard error with ESC, BEL and CR: one line of
// the log file, none of them raw in it.
TEST(ConsoleTextE2e, AppServerStderrIsOneLogLine) {
    const Json fixture = {{"version", 1},
                          {"agent", {{"replies", Json::array({"fine"})}}},
                          {"events", Json::array({{{"on", "start"},
                                                   {"actions", Json::array({{{"type", "stderr"},
                                                                             {"text", "marker " + kHostile +
                                                                                          "\rFAKE 2099-01-01 ERROR forged"}}})}}})}};
    QarvSession run({.fixture = fixture.dump(), .args = {"-p", "hi"}, .replay_program = true, .pipes = true});
    run.child().close_stdin();
    (void)run.child().read_to_end(ChildPipe::Stream::Stdout, 30s);
    ASSERT_TRUE(run.wait_exit(30s).has_value());
    std::ifstream in(run.home() / "logs" / "qarv-rs.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = log.find("marker one");
    ASSERT_NE(at, std::string::npos) << log;
    const auto start = log.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    const std::string line = log.substr(start, log.find('\n', at) - start);
    EXPECT_NE(line.find(" WARN app_server: marker one"), std::string::npos) << line;
    EXPECT_NE(line.find("FAKE 2099-01-01 ERROR forged"), std::string::npos) << line;
    for (char raw : {'\x1b', '\x07', '\r'}) EXPECT_EQ(log.find(raw), std::string::npos) << log;
}

// The session can be resumed, so that quitting prints the exit summary.
const Json kLogRead = {{"method", "session/log/read"}, {"result", {{"log", {{"enabled", true}, {"persisted", true}}}}}};

// The exit summary of a session whose id holds the hostile text.
TEST(ConsoleTextE2e, ExitSummaryAfterTheFullScreen) {
    const Json fixture = {{"version", 1}, {"agent", {{"sessionId", kHostile}}}, {"replies", Json::array({kLogRead})}};
    QarvSession run(fixture.dump());
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text();
    screen.send("\x03");
    std::this_thread::sleep_for(500ms);
    screen.send("\x03");
    ASSERT_EQ(screen.wait_exit(20s), 0) << screen.screen_text();
    const std::string out = shown(screen.output());
    const auto summary = out.rfind("\nTotal tokens used this session");
    ASSERT_NE(summary, std::string::npos) << out;
    const std::string after = out.substr(summary);
    EXPECT_EQ(terminal_hazard(after), "") << after;
    EXPECT_NE(after.find("qarv --resume " + kWords), std::string::npos) << after;
}

// A created worktree whose folder, name, branch and kept reasons hold the
// hostile text: the line before the screen opens and every line and question
// of the clean-up after it.
TEST(ConsoleTextE2e, WorktreeLinesAndTheCleanUpQuestions) {
    qarv::test::ScratchDir scratch;
    const fs::path folder = scratch.path() / "home" / "worktrees" / kHostile;
    fs::create_directories(folder);
    const std::string path = folder.native();
    const Json worktree{{"name", kHostile}, {"branch", kHostile}, {"path", path}, {"created", true}};
    const Json settle = {{"type", "notify"},
                         {"method", "session/updated"},
                         {"params",
                          {{"sessionId", "replay-session-1"},
                           {"patch", Json::array({{{"op", "replace"}, {"path", "/cwd"}, {"value", path}},
                                                  {{"op", "replace"}, {"path", "/worktree"}, {"value", worktree}}})}}}};
    const Json fixture{
        {"replies",
         Json::array({kLogRead,
                      {{"method", "session/start"}, {"agent", true}, {"then", Json::array({settle})}},
                      {{"method", "workspace/git/worktrees/remove"},
                       {"match", {{"inspect", true}}},
                       {"result",
                        {{"outcome", "kept_dirty"}, {"reasons", Json::array({kHostile})}, {"branchCreated", false}}}},
                      {{"method", "workspace/git/worktrees/remove"},
                       {"match", {{"force", true}}},
                       {"result", {{"outcome", "removed"}, {"branchDeleted", false}}}}})}};
    QarvSession run(QarvOptions{.fixture = fixture.dump(), .args = {"--worktree", "wt1"}, .workspace = scratch.path()});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.output();
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("again to quit", 10s)) << screen.screen_text();
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_until([&] { return screen.output().find("Remove worktree? [y/N] ") != std::string::npos; },
                                  20s))
        << screen.output();
    screen.send("y\r");
    ASSERT_TRUE(screen.wait_until([&] { return screen.output().find("Also delete branch") != std::string::npos; }, 20s))
        << screen.output();
    screen.send("n\r");
    ASSERT_EQ(screen.wait_exit(20s), 0) << screen.output();

    const std::string out = shown(screen.output());
    const auto opened = out.find("\x1b[?1049h");
    ASSERT_NE(opened, std::string::npos) << out;
    const std::string before = out.substr(0, opened);
    EXPECT_EQ(terminal_hazard(before), "") << before;
    EXPECT_NE(before.find("Using worktree: " + (scratch.path() / "home" / "worktrees").native() + "/" + kWords),
              std::string::npos)
        << before;
    const auto summary = out.rfind("\nTotal tokens used this session");
    ASSERT_NE(summary, std::string::npos) << out;
    const std::string after = out.substr(summary);
    EXPECT_EQ(terminal_hazard(after), "") << after;
    for (const std::string& line : {"Worktree '" + kWords + "' has " + kWords + ".",
                                    "Branch '" + kWords + "' existed before this session",
                                    "Also delete branch '" + kWords + "'? [y/N] ", "Kept branch: " + kWords})
        EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
    // The removal was asked for the folder as it is.
    const auto removals = run.sent_params("workspace/git/worktrees/remove");
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[1].value("cwd", ""), path);
}

}  // namespace
}  // namespace console_text_e2e
