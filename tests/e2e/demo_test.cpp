// The demo keeps its promise: qarv against the demo conversation, set up as
// scripts/demo sets it up, with every command /help lists typed and every
// screen of the screen table opened, used and closed, and nothing on the way
// saying "failed", "Method not found" or leaving a screen empty. The walk is
// cut in three runs that go side by side (the conversation's own screens; the
// settings and pickers; sessions, servers and remote projects), one more plays
// the set-up wizard, and a last case holds what the runs walk against the
// command and screen tables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/table/table.hpp"
#include "e2e/harness/demo_session.hpp"
#include "event_loop/screens.hpp"

namespace {

using namespace std::chrono_literals;
using Names = std::set<std::string>;

// What the runs walk; the coverage case holds their union against the tables.
const Names kConversationScreens = {"trust dialog", "approval", "question"};
const Names kConversationCommands = {"/loop"};
const Names kSettingsScreens = {"trust dialog",     "settings",        "model picker", "thinking picker",
                                "theme picker",     "log-level picker", "voice settings"};
const Names kSettingsCommands = {"/config", "/model", "/thinking", "/theme", "/log-level", "/voice", "/help",
                                 "/reload", "/status", "/whoami", "/log", "/copy", "/data-retention"};
const Names kSessionsScreens = {"trust dialog",    "MCP manager",   "MCP sign-in", "connector sign-in",
                                "remote projects", "resume picker", "rewind"};
const Names kSessionsCommands = {"/retry",  "/compact", "/mcp",    "/connectors", "/remote-project", "/teleport",
                                 "/resume", "/continue", "/rewind", "/rename",     "/stress",         "/clear",
                                 "/new",    "/exit"};
// Listed by /help, but the command table leaves them unbuilt.
const Names kDemoNotBuilt = {"/debug", "/proxy-setup", "/dorsquinstall", "/undorsquinstall"};

// What no screen of the demo may show.
constexpr std::string_view kDemoFailureTexts[] = {"failed", "Failed", "Method not found", "not implemented"};

bool demo_has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class DemoWalk {
public:
    // `workspace`: one an earlier run used (its state file included), in place of a fresh one.
    explicit DemoWalk(std::vector<std::string> args = {}, std::optional<std::filesystem::path> workspace = {})
        : workspace_(workspace.value_or(scratch_.path())),
          session_([&] {
              auto options = qarv::test::demo_options(workspace_);
              options.args = std::move(args);
              // No run opens a browser: the opener's calls are only recorded.
              options.env.emplace_back("QARV_E2E_ACTION_LOG", (workspace_ / "opened.jsonl").native());
              // As scripts/demo keeps it: what the app-server was told holds for the runs that follow.
              options.env.emplace_back("QARV_REPLAY_STATE", state_file().native());
              return options;
          }()),
          screen_(session_.screen()) {}

    const std::filesystem::path& workspace() const { return workspace_; }
    std::filesystem::path state_file() const { return workspace_ / "state.json"; }

    qarv::test::PtyScreen& screen() { return screen_; }
    qarv::test::QarvSession& session() { return session_; }
    std::string text() const { return screen_.screen_text(); }
    bool shows(std::string_view part) const { return demo_has(text(), part); }
    bool wait_for(std::string_view part, std::chrono::milliseconds limit = 30s) {
        return screen_.wait_for_text(part, limit);
    }
    bool wait_gone(std::string_view part, std::chrono::milliseconds limit = 30s) {
        return screen_.wait_until([&] { return !shows(part); }, limit);
    }
    // No answer runs: the loading row's hint is gone.
    bool wait_idle(std::chrono::milliseconds limit = 60s) {
        return screen_.wait_until([&] { return !shows("to interrupt"); }, limit);
    }
    std::size_t sent(std::string_view method) const { return session_.sent_params(method).size(); }

    // Fails the test when the screen shows a failure, naming what was done last.
    void expect_clean(std::string_view after) const {
        const std::string shown = text();
        for (auto bad : kDemoFailureTexts) EXPECT_FALSE(demo_has(shown, bad)) << "after " << after << ":\n" << shown;
    }

    // Trusts the folder (the dialog says where the choice is saved) and waits for the session.
    void trust() {
        ASSERT_TRUE(wait_for("Trust this folder?", 60s)) << text();
        EXPECT_TRUE(wait_for("Setting will be saved in:")) << text();
        EXPECT_TRUE(wait_for("demo-home/config.toml")) << text();
        screen_.send("\r");
        ASSERT_TRUE(session_.wait_started()) << text();
        opened("trust dialog");
    }

    // Types a line into the composer and sends it; an Enter that the
    // completion list took is pressed again. `expect` shows once it ran.
    void run(const std::string& line, std::string_view expect) {
        // The composer shows the line's first character as its prompt glyph.
        const std::string shown = line.substr(0, 1) + " " + line.substr(1);
        screen_.send(line);
        ASSERT_TRUE(screen_.wait_until([&] { return session_.composer_row() == shown; })) << text();
        screen_.send("\r");
        // (The transcript's echo of a command reads like the composer's line:
        // only a line that went nowhere gets the second Enter.)
        if (!wait_for(expect, 3s) && session_.composer_row() == shown) screen_.send("\r");
        ASSERT_TRUE(wait_for(expect)) << line << "\n" << text();
        // A screen that just opened drops keys for its input grace.
        std::this_thread::sleep_for(300ms);
        if (line.starts_with('/')) typed_.insert(line.substr(0, line.find(' ')));
    }
    // A command that shows nothing: it ran once the composer is empty again.
    void run_quiet(const std::string& line) {
        const std::string shown = line.substr(0, 1) + " " + line.substr(1);
        screen_.send(line);
        ASSERT_TRUE(screen_.wait_until([&] { return session_.composer_row() == shown; })) << text();
        screen_.send("\r");
        if (!screen_.wait_until([&] { return session_.composer_row() == ">"; }, 3s)) screen_.send("\r");
        ASSERT_TRUE(screen_.wait_until([&] { return session_.composer_row() == ">"; })) << text();
        typed_.insert(line);
    }
    // Sends a prompt and waits for its answer to end.
    void prompt(const std::string& line, std::string_view expect) {
        screen_.send(line + "\r");
        ASSERT_TRUE(wait_for(expect, 60s)) << text();
        ASSERT_TRUE(wait_idle()) << text();
    }
    // Presses `key` until `part` is gone: the screen that shows it closed.
    void close(std::string_view part, std::string_view key = "\x1b") {
        screen_.send(key);
        ASSERT_TRUE(wait_gone(part)) << text();
    }
    // A dialog that takes keys only after its input grace.
    void answer(std::string_view key) {
        std::this_thread::sleep_for(300ms);
        screen_.send(key);
    }
    // The row that holds both parts, e.g. a setting and its value.
    bool wait_row(std::string_view a, std::string_view b) {
        return screen_.wait_until([&] {
            for (int r = 0; r < screen_.rows(); ++r) {
                const std::string row = screen_.row_text(r);
                if (demo_has(row, a) && demo_has(row, b)) return true;
            }
            return false;
        });
    }
    void opened(std::string_view screen) { opened_.insert(std::string(screen)); }

    // What the run walked covers what its list says.
    void expect_walked(const Names& screens, const Names& commands) const {
        for (const auto& s : screens) EXPECT_TRUE(opened_.count(s)) << "screen not opened: " << s;
        for (const auto& c : commands) EXPECT_TRUE(typed_.count(c)) << "command not typed: " << c;
    }

private:
    qarv::test::ScratchDir scratch_;
    std::filesystem::path workspace_;
    qarv::test::QarvSession session_;
    qarv::test::PtyScreen& screen_;
    Names typed_;
    Names opened_;
};

// Trust, an approval, a question, the slow answer with a prompt queued behind
// it, the feedback bar, two subagents opened from the panel, a teleport.
TEST(DemoE2e, TheConversation) {
    DemoWalk walk;
    auto& screen = walk.screen();
    walk.trust();
    walk.prompt("Hello", "Send any prompt to go on.");
    walk.expect_clean("the first answer");

    screen.send("Fix the greeting\r");
    ASSERT_TRUE(walk.wait_for("Permission for the edit_file tool", 60s)) << walk.text();
    walk.opened("approval");
    walk.answer("1");
    ASSERT_TRUE(walk.wait_for("Ran python -m pytest -v")) << walk.text();
    ASSERT_TRUE(walk.wait_idle()) << walk.text();

    screen.send("Go on\r");
    ASSERT_TRUE(walk.wait_for("Shall I commit the change?", 60s)) << walk.text();
    walk.opened("question");
    walk.answer("1");
    ASSERT_TRUE(walk.wait_for("Thanks, noted.")) << walk.text();
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    walk.expect_clean("the question");

    // The slow answer still streams when the prompt typed behind it is queued.
    screen.send("Tell me more\r");
    ASSERT_TRUE(walk.wait_for("This answer streams slowly", 60s)) << walk.text();
    screen.send("Split the work\r");
    ASSERT_TRUE(walk.wait_for("» Queued")) << walk.text();
    EXPECT_FALSE(walk.shows("steer it into this answer.")) << "the slow answer ended first\n" << walk.text();

    // The queued prompt spawns two subagents; the feedback bar asks once meanwhile.
    ASSERT_TRUE(walk.wait_for("How's your session with Qarv?", 60s)) << walk.text();
    screen.send("1");
    ASSERT_TRUE(walk.wait_gone("How's your session with Qarv?")) << walk.text();
    ASSERT_TRUE(walk.wait_for("Both helpers are done.", 60s)) << walk.text();
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    ASSERT_TRUE(walk.wait_for("Explore (Code Scout) [ready]")) << walk.text();
    ASSERT_TRUE(walk.wait_for("General (Test Runner) [ready]")) << walk.text();
    screen.send("\x1b[B");
    ASSERT_TRUE(walk.wait_for("> Main conversation")) << walk.text();
    screen.send("\x1b[B");
    ASSERT_TRUE(walk.wait_for("> Explore (Code Scout)")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Viewing Code Scout · read-only · Esc to return")) << walk.text();
    ASSERT_TRUE(walk.wait_for("Three callers:")) << walk.text();
    walk.close("Viewing Code Scout");
    walk.expect_clean("the subagents");

    // An "&" prompt teleports, through the push question, to the end.
    walk.run("&Carry on in the browser", "Push to continue?");
    walk.answer("1");
    ASSERT_TRUE(walk.wait_for("Teleported to Qarv Code Web")) << walk.text();
    walk.expect_clean("the teleport");

    // From here on every prompt gets the closing answer, "/loop" lines too.
    walk.run("/loop 5m check the build", "That was the whole script");
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    walk.expect_clean("/loop");
    walk.expect_walked(kConversationScreens, kConversationCommands);
}

// Where the user chooses otherwise, the demo answers the choice: the edit
// denied, a "!" command, the other agent, the slow answer steered, the push
// cancelled, a rewind forked.
TEST(DemoE2e, EachChoiceGetsItsAnswer) {
    DemoWalk walk;
    auto& screen = walk.screen();
    walk.trust();
    walk.prompt("Hello", "Send any prompt to go on.");

    // Denied, the edit is not made and no test runs; the answer says so.
    screen.send("Fix the greeting\r");
    ASSERT_TRUE(walk.wait_for("Permission for the edit_file tool", 60s)) << walk.text();
    walk.answer("4");
    ASSERT_TRUE(walk.wait_for("I did not make the edit")) << walk.text();
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    EXPECT_FALSE(walk.shows("Edited files")) << walk.text();
    EXPECT_FALSE(walk.shows("pytest")) << walk.text();
    walk.expect_clean("the denied edit");

    // "!ls" lists the folder the demo runs in (Ctrl+O shows the output).
    walk.run("!ls", "Ran ls");
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    screen.send("\x0f");
    ASSERT_TRUE(walk.wait_for("AGENTS.md")) << walk.text();
    EXPECT_TRUE(walk.shows("greet.py")) << walk.text();
    EXPECT_EQ(walk.sent("session/shellCommand"), 1u);
    walk.expect_clean("!ls");
    screen.send("\x0f");

    // Shift+Tab switches to the other agent: the composer's label changes.
    ASSERT_TRUE(walk.wait_for("build")) << walk.text();
    screen.send("\x1b[Z");
    ASSERT_TRUE(walk.wait_for("plan")) << walk.text();
    ASSERT_TRUE(walk.session().wait_sent("session/agent/update")) << walk.text();
    screen.send("\x1b[Z");
    ASSERT_TRUE(walk.wait_gone("plan")) << walk.text();

    screen.send("Go on\r");
    ASSERT_TRUE(walk.wait_for("Shall I commit the change?", 60s)) << walk.text();
    walk.answer("1");
    ASSERT_TRUE(walk.wait_idle()) << walk.text();

    // A prompt steered into the slow answer gets its answer in that turn.
    screen.send("Tell me more\r");
    ASSERT_TRUE(walk.wait_for("This answer streams slowly", 60s)) << walk.text();
    screen.send("Split the work\r");
    ASSERT_TRUE(walk.wait_for("to steer")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.session().wait_sent("session/turn/queue/steer")) << walk.text();
    ASSERT_TRUE(walk.wait_for("Both helpers are done.", 60s)) << walk.text();
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    walk.expect_clean("the steered prompt");

    // Cancelled at the push question, the teleport ends with nothing pushed.
    walk.run("&Carry on in the browser", "Push to continue?");
    walk.answer("2");
    ASSERT_TRUE(walk.wait_for("Teleport cancelled")) << walk.text();
    screen.pump(1s);
    EXPECT_FALSE(walk.shows("Teleported")) << walk.text();

    // A fork is a session of its own.
    walk.run("/rewind", "Rewind to:");
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Fork to a new session")) << walk.text();
    screen.send("\x1b[B\r");
    ASSERT_TRUE(walk.wait_for("(after rewind)")) << walk.text();
    EXPECT_TRUE(walk.shows("replay-s (before rewind) → f0000002 (after rewind)")) << walk.text();
    walk.expect_clean("the fork");
}

// The settings screen and the pickers, each used so that it says something
// new, and the commands that answer in the transcript.
TEST(DemoE2e, SettingsAndPickers) {
    DemoWalk walk;
    auto& screen = walk.screen();
    walk.trust();

    // A saved setting lands: the list shows the new value.
    walk.run("/config", "Popular settings");
    walk.opened("settings");
    ASSERT_TRUE(walk.wait_row("max_turns", " 40")) << walk.text();
    EXPECT_TRUE(walk.wait_row("approval_mode", "Ask every time")) << walk.text();
    EXPECT_TRUE(walk.wait_row("telemetry_enabled", "False")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("WHERE IT'S SET")) << walk.text();
    EXPECT_TRUE(walk.wait_for("project config  40")) << walk.text();
    screen.send("\x7f\x7f");
    screen.send("60\r");
    ASSERT_TRUE(walk.wait_row("max_turns", " 60")) << walk.text();
    // Ctrl+R takes the written value away: the default shows again.
    screen.send("\x12");
    ASSERT_TRUE(walk.wait_row("max_turns", " 25")) << walk.text();
    walk.expect_clean("a saved setting");
    // A save to one layer keeps the others: the user layer under the project's.
    const auto save_to = [&](std::string_view layer, std::string_view value) {
        screen.send("\r");
        ASSERT_TRUE(walk.wait_for("WHERE IT'S SET")) << walk.text();
        const std::string chosen = "● " + std::string(layer);
        for (int i = 0; i < 3 && !walk.wait_for(chosen, 2s); ++i) screen.send("\t");
        ASSERT_TRUE(walk.shows(chosen)) << walk.text();
        screen.send("\x7f\x7f" + std::string(value) + "\r");
        ASSERT_TRUE(walk.wait_gone("WHERE IT'S SET")) << walk.text();
    };
    save_to("user config", "30");
    ASSERT_TRUE(walk.wait_row("max_turns", " 30")) << walk.text();
    save_to("project config", "50");
    ASSERT_TRUE(walk.wait_row("max_turns", " 50")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_row("project config", "50")) << walk.text();
    EXPECT_TRUE(walk.wait_row("user config", "30")) << walk.text();
    EXPECT_TRUE(walk.wait_row("defaults", "25")) << walk.text();
    walk.close("WHERE IT'S SET");
    screen.send("\x12");
    ASSERT_TRUE(walk.wait_row("max_turns", " 30")) << walk.text();
    screen.send("\x12");
    ASSERT_TRUE(walk.wait_row("max_turns", " 25")) << walk.text();
    walk.expect_clean("saves to two layers");
    walk.close(" Settings ");

    // The model: Deep chosen, the status names it, the thinking levels are its own.
    walk.run("/model", "Select Model");
    walk.opened("model picker");
    ASSERT_TRUE(walk.wait_for("Zorvane Mini")) << walk.text();
    screen.send("\x1b[B\x1b[B");
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Configuration reloaded")) << walk.text();
    walk.run("/status", "Model & Provider");
    EXPECT_TRUE(walk.wait_for("Model: Zorvane Deep")) << walk.text();

    walk.run("/thinking", "Select Thinking Level");
    walk.opened("thinking picker");
    ASSERT_TRUE(walk.wait_for("› Medium")) << walk.text();
    screen.send("\x1b[B\r");
    ASSERT_TRUE(walk.wait_gone("Select Thinking Level")) << walk.text();
    walk.run("/thinking", "› High");
    walk.close("Select Thinking Level");
    walk.expect_clean("/thinking");

    walk.run("/theme", "› auto");
    walk.opened("theme picker");
    screen.send("\x1b[B\r");
    ASSERT_TRUE(walk.wait_gone("Select Theme")) << walk.text();
    walk.run("/theme", "› ansi-light");
    walk.close("Select Theme");
    walk.expect_clean("/theme");

    walk.run("/log-level", "Effective: WARNING");
    walk.opened("log-level picker");
    screen.send("\x1b[A\x1b[C\r");
    walk.close("Effective:");
    ASSERT_TRUE(walk.wait_for("config.toml → INFO")) << walk.text();
    walk.expect_clean("/log-level");

    walk.run("/voice", "› Voice mode: Off");
    walk.opened("voice settings");
    screen.send(" ");
    ASSERT_TRUE(walk.wait_for("› Voice mode: On")) << walk.text();
    walk.close("Voice Settings");
    ASSERT_TRUE(walk.wait_for("Voice mode enabled.")) << walk.text();
    // The toast says this build records no audio; it is no failure of the demo.
    ASSERT_TRUE(walk.wait_gone("audio is unavailable", 30s)) << walk.text();
    walk.expect_clean("/voice");

    walk.prompt("Hello", "Send any prompt to go on.");
    const std::pair<std::string, std::string_view> printing[] = {
        {"/help", "/whoami: Display the Zorvane signed-in user"},
        {"/reload", "Configuration reloaded"},
        {"/whoami", "Demo workspace"},
        {"/log", "Current Log Directory"},
        {"/copy", "Last agent message copied to clipboard"},
        {"/data-retention", "Your Data Helps Improve"},
    };
    for (const auto& [line, expect] : printing) {
        walk.run(line, expect);
        walk.expect_clean(line);
    }
    walk.expect_walked(kSettingsScreens, kSettingsCommands);
}

// An answer stopped, compacting, the saved sessions, rewinding, the MCP
// servers with both sign-ins, the remote projects, clearing and the way out.
TEST(DemoE2e, SessionsServersAndProjects) {
    DemoWalk walk;
    auto& screen = walk.screen();
    walk.trust();

    // Esc stops an answer; /retry then has nothing to continue (only a failed
    // turn offers it) and starts no turn.
    screen.send("Hello\r");
    ASSERT_TRUE(walk.wait_for("What you will see", 60s)) << walk.text();
    screen.send("\x1b");
    ASSERT_TRUE(walk.wait_for("Interrupted")) << walk.text();
    ASSERT_TRUE(walk.wait_idle()) << walk.text();
    const std::size_t turns = walk.sent("session/turn/enqueue") + walk.sent("turn/start");
    walk.run_quiet("/retry");
    screen.pump(1s);
    EXPECT_EQ(walk.sent("session/turn/enqueue") + walk.sent("turn/start"), turns);
    walk.run("/compact", "Compaction completed.");
    walk.expect_clean("/compact");

    // Saved sessions: three listed, one previewed, one deleted, one resumed.
    walk.run("/resume", "Scratch: try a faster JSON parser");
    walk.opened("resume picker");
    EXPECT_TRUE(walk.shows("Add a --verbose flag to the CLI")) << walk.text();
    EXPECT_TRUE(walk.shows("Why does test_unicode fail on CI?")) << walk.text();
    screen.send("\x1b[B");
    ASSERT_TRUE(walk.wait_for("the test now sets a UTF-8 locale itself")) << walk.text();
    screen.send("\x1b[B");
    ASSERT_TRUE(walk.wait_for("No gain worth the dependency")) << walk.text();
    screen.send("d");
    ASSERT_TRUE(walk.wait_for("Press d again to delete")) << walk.text();
    screen.send("d");
    ASSERT_TRUE(walk.wait_for("Deleted session d9e0b6a4.")) << walk.text();
    walk.close("Why does test_unicode fail on CI?");
    ASSERT_TRUE(walk.wait_for("Resume cancelled.")) << walk.text();
    walk.run("/continue", "Add a --verbose flag to the CLI");
    // The deleted session stays deleted.
    EXPECT_TRUE(walk.wait_for("Why does test_unicode fail on CI?")) << walk.text();
    EXPECT_FALSE(walk.shows("Scratch: try a faster JSON parser")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Resumed session 3f2a9c1e")) << walk.text();
    walk.expect_clean("/resume");

    // Rewind: /rewind opens and q closes; Esc twice opens it again and it rewinds.
    walk.run("/rewind", "Rewind to: Add a --verbose flag to the CLI");
    walk.opened("rewind");
    walk.close("Rewind to:", "q");
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        screen.send("\x1b");
        std::this_thread::sleep_for(60ms);
        screen.send("\x1b");
        opened = walk.wait_for("Rewind to:", 2s);
    }
    ASSERT_TRUE(opened) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Keep in current session")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_gone("Rewind to:")) << walk.text();
    ASSERT_TRUE(screen.wait_until([&] { return walk.session().composer_row() == "> Add a --verbose flag to the CLI"; }))
        << walk.text();
    walk.expect_clean("the rewind");
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_until([&] { return walk.session().composer_row() == ">"; })) << walk.text();

    // The MCP screen: a server's sign-in walks to its tools, a connector's too.
    walk.run("/mcp", "MCP Servers & Connectors");
    walk.opened("MCP manager");
    ASSERT_TRUE(walk.wait_row("filesystem", "connected")) << walk.text();
    ASSERT_TRUE(walk.wait_row("browser", "disabled")) << walk.text();
    ASSERT_TRUE(walk.wait_row("Issue tracker", "needs auth")) << walk.text();
    ASSERT_TRUE(walk.wait_row("Calendar", "needs auth")) << walk.text();
    screen.send("e");  // the disabled server, first in the list
    ASSERT_TRUE(walk.wait_row("browser", "connected")) << walk.text();
    screen.send("\x1b[B\x1b[B\r");
    ASSERT_TRUE(walk.wait_for("This MCP server requires authentication")) << walk.text();
    walk.opened("MCP sign-in");
    ASSERT_TRUE(walk.wait_for("list_issues  -  Issues assigned to you")) << walk.text();
    walk.close("list_issues", "\x7f");
    ASSERT_TRUE(walk.wait_row("Issue tracker", "connected")) << walk.text();
    screen.send("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r");
    ASSERT_TRUE(walk.wait_for("This connector requires authentication")) << walk.text();
    walk.opened("connector sign-in");
    // The demo starts no browser here (the opener is only recorded).
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Opened in browser.")) << walk.text();
    screen.send("r");
    ASSERT_TRUE(walk.wait_for("list_events  -  Events of the coming week")) << walk.text();
    walk.close("Connector: Calendar");
    walk.expect_clean("/mcp");
    walk.run("/connectors", "Available Connectors");
    walk.close("Available Connectors");
    walk.run("/mcp status", "MCP auth status");
    walk.expect_clean("/mcp status");

    // Remote projects: one linked; /teleport lists them too.
    walk.run("/remote-project", "Search projects:");
    walk.opened("remote projects");
    ASSERT_TRUE(walk.wait_for("Greeter docs")) << walk.text();
    screen.send("\r");
    ASSERT_TRUE(walk.wait_for("Linked this repository to Qarv Code project Greeter.")) << walk.text();
    walk.run("/teleport", "Search projects:");
    walk.close("Search projects:");
    walk.expect_clean("/teleport");

    walk.run("/rename My demo", "Session renamed to \"My demo\".");
    // The stress entries show failed tool calls on purpose; /clear takes them away.
    walk.run("/stress 3", "Why did the Runyard build fail?");
    walk.run("/clear", "New conversation started.");
    walk.run("/new", "To resume it later, run: qarv --resume");
    walk.expect_clean("/clear");

    walk.run("/exit", "");
    const auto status = walk.session().wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << walk.text();
    EXPECT_EQ(*status, 0);
    walk.expect_walked(kSessionsScreens, kSessionsCommands);
}

// `scripts/demo --setup`: the same fixture answers the set-up methods, so the
// wizard plays to its end, and the session that follows runs in the theme
// picked there.
TEST(DemoE2e, TheSetupWizard) {
    DemoWalk walk({"--setup"});
    ASSERT_TRUE(walk.wait_for("Press Enter ↵", 60s)) << walk.text();
    walk.answer("\r");
    ASSERT_TRUE(walk.wait_for("Select your preferred theme")) << walk.text();
    walk.answer("\x1b[B");  // the theme after "auto"
    walk.answer("\r");
    ASSERT_TRUE(walk.wait_for("Choose your sign in method")) << walk.text();
    walk.answer("\x1b[B");
    walk.answer("\r");
    ASSERT_TRUE(walk.wait_for("Paste API key")) << walk.text();
    walk.answer("zk-demo-1234");
    ASSERT_TRUE(walk.wait_for("••••••••••••")) << walk.text();
    walk.answer("\r");
    const auto status = walk.session().wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << walk.text();
    EXPECT_EQ(*status, 0) << walk.text();
    EXPECT_NE(walk.screen().output().find("Setup complete"), std::string::npos);
    EXPECT_EQ(walk.sent("setup/store-credential"), 1u);
    // What scripts/demo looks for before it starts the session.
    EXPECT_NE(qarv::test::read_file(walk.state_file()).find(R"("setupFinished":true)"), std::string::npos);

    DemoWalk session({}, walk.workspace());
    session.trust();
    session.run("/theme", "› ansi-light");
    session.expect_clean("the theme of the set-up");
}

// Cancelled, the wizard ends the run, and scripts/demo starts no session.
TEST(DemoE2e, TheSetupWizardCancelled) {
    DemoWalk walk({"--setup"});
    ASSERT_TRUE(walk.wait_for("Press Enter ↵", 60s)) << walk.text();
    walk.answer("\r");
    ASSERT_TRUE(walk.wait_for("Select your preferred theme")) << walk.text();
    walk.answer("\x03");
    const auto status = walk.session().wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << walk.text();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(walk.screen().output().find("Setup cancelled"), std::string::npos);
    EXPECT_EQ(walk.sent("setup/submit-choices"), 0u);
    const std::string state =
        std::filesystem::exists(walk.state_file()) ? qarv::test::read_file(walk.state_file()) : std::string();
    EXPECT_EQ(state.find("setupFinished"), std::string::npos) << state;
}

// Every command of /help (those left unbuilt aside) and every screen of the
// screen table is walked by one of the runs above.
TEST(DemoE2e, TheRunsWalkEveryCommandAndScreen) {
    Names screens = kConversationScreens, commands = kConversationCommands;
    for (const Names* more : {&kSettingsScreens, &kSessionsScreens}) screens.insert(more->begin(), more->end());
    for (const Names* more : {&kSettingsCommands, &kSessionsCommands}) commands.insert(more->begin(), more->end());
    for (const auto& row : qarv::event_loop::screens::table())
        EXPECT_TRUE(screens.count(row.name)) << "no run opens the screen " << row.name;
    for (const auto& row : qarv::commands::table::rows()) {
        for (auto alias : row.aliases()) {
            if (alias.starts_with('/') && !kDemoNotBuilt.count(std::string(alias))) {
                EXPECT_TRUE(commands.count(std::string(alias))) << "no run types " << alias;
            }
        }
    }
}

}  // namespace
