// The real qarv in its full-screen mode on a pseudo-terminal, against
// qarv-replay started as its app-server: the first frame comes before the
// app-server has answered "initialize", the session gets ready, and quitting
// restores the terminal, prints the resume lines and leaves no process behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drives the real qarv through a pseudo-terminal: a test types bytes or sends a signal, waits
// until the raw output, the drawn screen or the replay's record shows the effect, and then checks
// the rest. The JSON helpers script the app-server, and an Interactive owns the scratch folder and
// the session started with that script. Many tests first wait for config/read, which marks the
// session as started, before they type. Checks on the raw output remember its size before an
// action and search from there, so that sequences written earlier do not count.
const std::string kEnterAlt = "\x1b[?1049h";
const std::string kLeaveAlt = "\x1b[?1049l";
// The first part pushes flag 1 of the kitty keyboard protocol, the second sets xterm's
// modifyOtherKeys to level 2. Searched as one string, they must also be written back to back.
const std::string kKeyboardOn = "\x1b[>1u\x1b[>4;2m";
// Undoes kKeyboardOn from the end: modifyOtherKeys back to 0, then one entry popped off the
// keyboard flag stack.
const std::string kKeyboardOff = "\x1b[>4;0m\x1b[<1u";

// An app-server that takes 4 s to answer "initialize" and then behaves like a
// ready session whose log is kept (so the session is resumable). Its start
// leaves a grandchild in its process group, whose pid lands in `pid_file`.
Json slow_server(const std::filesystem::path& pid_file) {
    // The pid file's path is put in by a JSON Patch, whose "replace" needs the target to exist;
    // the PIDFILE placeholder provides it. The path goes into the patch text as it stands, so it
    // must not contain quotes or backslashes.
    return Json::parse(R"({
      "replies": [
        {"method": "initialize", "delayMs": 4000,
         "result": {"serverInfo": {"name": "qarv-replay", "version": "2.26.0"}, "capabilities": {}}},
        {"method": "runtime/read", "result": {"ready": true, "runtime": {"config": {
           "activeModel": {"displayName": "Replay Model", "thinking": "off"}, "theme": "auto",
           "disableWelcomeBannerAnimation": true}, "agents": []}}},
        {"method": "config/read", "result": {"config": {}}},
        {"method": "session/log/read", "result": {"log": {"enabled": true, "persisted": true}}}
      ],
      "events": [{"on": "start", "actions": [{"type": "grandchild", "pidFile": "PIDFILE"}]}]
    })")
        .patch(Json::parse(R"([{"op": "replace", "path": "/events/0/actions/0/pidFile", "value": ")" +
                           pid_file.native() + "\"}]"));
}

// An app-server that is ready at once, with `events` played as scripted.
Json quick_server(Json events = Json::array()) {
    Json fixture = Json::parse(R"({
      "replies": [
        {"method": "runtime/read", "result": {"ready": true, "runtime": {"config": {
           "activeModel": {"displayName": "Replay Model", "thinking": "off"}, "theme": "auto",
           "disableWelcomeBannerAnimation": true}, "agents": []}}},
        {"method": "config/read", "result": {"config": {}}},
        {"method": "session/log/read", "result": {"log": {"enabled": true, "persisted": true}}}
      ]
    })");
    // The literal has no "events" key, so this adds it; without an argument it is an empty list.
    fixture["events"] = std::move(events);
    return fixture;
}

// A script played once the session has read its configuration.
Json after_config_read(Json actions) {
    // The inner braces become an object because each element is a pair that starts with a string;
    // Json::array around it makes a list of one event, the form "events" takes.
    return Json::array({Json{{"on", "request"}, {"method", "config/read"}, {"actions", std::move(actions)}}});
}

// One qarv on a pty with its own scratch folder, by default against slow_server(). The tests reach
// the terminal through screen() and the replay's record through methods(), sent() and wait_sent().
class Interactive {
public:
    // `shell`: run qarv from an interactive shell with job control instead of directly.
    explicit Interactive(std::vector<std::pair<std::string, std::string>> extra = {},
                         std::optional<Json> fixture_json = std::nullopt, bool shell = false)
        : pid_file_(scratch_.path() / "grandchild.pid"),
          session_({.fixture = fixture_json ? fixture_json->dump() : slow_server(pid_file_).dump(),
                    .env = with_prompt(std::move(extra), shell),
                    .workspace = scratch_.path(),
                    .shell = shell ? std::vector<std::string>{"bash", "--norc", "--noprofile", "-i"}
                                   : std::vector<std::string>{}}),
          screen_(session_.screen()) {}

    qarv::test::PtyScreen& screen() { return screen_; }
    std::filesystem::path home() const { return session_.home(); }

    std::vector<std::string> methods() const { return session_.methods(); }
    bool sent(const std::string& method) const { return session_.sent(method); }
    // The 15 s include the 4 s for which slow_server() holds back its first answer.
    bool wait_sent(const std::string& method) { return session_.wait_sent(method, 1, 15s); }

    // The grandchild the app-server left in its group; gone once the group was killed.
    bool grandchild_gone() { return qarv::test::pid_file_process_gone(pid_file_, 5s); }
    bool grandchild_started() {
        return screen_.wait_until([&] { return std::filesystem::exists(pid_file_); }, 15s);
    }

    // What was written after the full screen was left.
    std::string after_screen() const {
        // The last leave counts, because a run that was suspended leaves the full screen more than
        // once. The result is empty when the screen was never left.
        const std::string& out = screen_.output();
        auto at = out.rfind(kLeaveAlt);
        return at == std::string::npos ? std::string() : out.substr(at + kLeaveAlt.size());
    }

private:
    static std::vector<std::pair<std::string, std::string>> with_prompt(std::vector<std::pair<std::string, std::string>> env,
                                                                        bool shell) {
        // The job-control test recognises the shell by "$ ". bash is started without its rc files,
        // so they cannot replace this prompt, and since a later variable wins, it also overrides a
        // PS1 in `env`.
        if (shell) env.emplace_back("PS1", "$ ");
        return env;
    }

    // The order of these members matters: the pid file's path needs the folder, the session needs
    // both, and screen_ refers into the session. Destruction runs backwards, so the session goes
    // before the folder it works in.
    qarv::test::ScratchDir scratch_;
    std::filesystem::path pid_file_;
    qarv::test::QarvSession session_;
    qarv::test::PtyScreen& screen_;
};

TEST(Interactive, FirstFrameBeforeInitializeThenReadyAndQuitOnSignal) {
    Interactive run;
    auto& screen = run.screen();
    // The first frame is on the screen while "initialize" still waits for its
    // answer: nothing that needs the answer has been sent yet.
    ASSERT_TRUE(screen.wait_until([&] {
        const auto& out = screen.output();
        return out.find(kEnterAlt) != std::string::npos && out.find(qarv::test::kFrameEnd) != std::string::npos;
    })) << screen.output();
    // The grandchild proves that the app-server is running, so the missing session/start below is
    // not just a server that has yet to come up.
    ASSERT_TRUE(run.grandchild_started());
    // True only while the answer is held back, so the steps above have to be done within those 4
    // s.
    EXPECT_FALSE(run.sent("session/start"));

    ASSERT_TRUE(run.wait_sent("config/read")) << screen.screen_text();
    auto methods = run.methods();
    // config/read is expected sixth. Later requests may be recorded by now and are cut off, while
    // min() keeps the range valid for a shorter list.
    std::vector<std::string> handshake(methods.begin(), methods.begin() + std::min<std::size_t>(methods.size(), 6));
    EXPECT_EQ(handshake, (std::vector<std::string>{"initialize", "initialized", "workspace/trust/status",
                                                   "session/start", "runtime/read", "config/read"}));

    ::kill(screen.pid(), SIGTERM);
    auto status = screen.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    // In the full screen SIGTERM is an ordinary quit with status 0; a headless run ends with 143
    // instead.
    EXPECT_EQ(*status, 0) << screen.output();
    EXPECT_TRUE(run.sent("session/stop"));

    std::string tail = run.after_screen();
    EXPECT_NE(tail.find("Total tokens used this session"), std::string::npos) << tail;
    EXPECT_NE(tail.find("replay-session-1"), std::string::npos) << tail;
    EXPECT_TRUE(run.grandchild_gone());
    // The runtime values of the ready session are cached for the next start's first frame.
    EXPECT_TRUE(std::filesystem::exists(run.home() / "ui_startup_config.json"));
}

TEST(Interactive, CtrlCTwiceQuitsAndRestoresTheTerminal) {
    Interactive run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << screen.screen_text();
    // Byte 0x03 is what a terminal sends for Ctrl+C.
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("Press Ctrl+C again to quit")) << screen.screen_text();
    screen.send("\x03");
    auto status = screen.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    EXPECT_EQ(*status, 0);
    const auto& out = screen.output();
    // Needed before the next check: npos is the largest value, so a leave sequence that was never
    // written would pass as coming after the enter.
    EXPECT_NE(out.rfind(kLeaveAlt), std::string::npos);
    EXPECT_GT(out.rfind(kLeaveAlt), out.rfind(kEnterAlt));
    EXPECT_TRUE(run.grandchild_gone());
    EXPECT_TRUE(run.sent("session/stop"));
}

// A log file that points elsewhere is not written; the full screen says so in
// a toast and the session starts as usual.
TEST(Interactive, ARefusedLogPlaceIsShownAsAToast) {
    qarv::test::ScratchDir dir;
    const auto logs = dir.path() / "home" / "logs";
    std::filesystem::create_directories(logs);
    // The home and `logs` get mode 0700, so the link is the only reason left to refuse the log
    // file.
    std::filesystem::permissions(dir.path() / "home", std::filesystem::perms::owner_all);
    std::filesystem::permissions(logs, std::filesystem::perms::owner_all);
    const auto victim = dir.write("notes.txt", "my notes\n");
    std::filesystem::create_symlink(victim, logs / "qarv-rs.log");
    // No home is passed, so the session uses the workspace's "home", the folder prepared above.
    qarv::test::QarvSession session({.workspace = dir.path()});
    auto& screen = session.screen();
    EXPECT_TRUE(screen.wait_for_text("Not writing the log file:")) << screen.screen_text();
    EXPECT_TRUE(session.wait_sent("config/read", 1, 15s)) << screen.screen_text();
    EXPECT_EQ(qarv::test::read_file(victim), "my notes\n");
}

TEST(Interactive, ExitSummaryCountsTheTokensOfTheSession) {
    Json fixture = quick_server();
    fixture["agent"] = Json::parse(R"({"replies": [{"text": "Counted.", "steps": [
        {"type": "notify", "method": "session/statsUpdated",
         "params": {"stats": {"sessionPromptTokens": 12, "sessionCompletionTokens": 34}}}]}]})");
    Interactive run({}, fixture);
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << screen.screen_text();
    screen.send("count me\r");
    ASSERT_TRUE(screen.wait_for_text("Counted.", 20s)) << screen.screen_text();
    // The interrupt hint is shown while the turn runs. Waiting for it to go makes sure that the
    // next Ctrl+C meets an idle session and asks about quitting.
    ASSERT_TRUE(screen.wait_until([&] { return screen.screen_text().find("to interrupt") == std::string::npos; }))
        << screen.screen_text();
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("Press Ctrl+C again to quit")) << screen.screen_text();
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_exit(15s).has_value()) << screen.screen_text();
    const std::string tail = run.after_screen();
    // The replay sends 12 and 34; the total of 46 is not in the notification, so qarv has to add
    // it up.
    EXPECT_NE(tail.find("Total tokens used this session: input=12 output=34 (total=46)"), std::string::npos) << tail;
}

TEST(Interactive, CtrlCAfterTheHintExpiredAsksAgain) {
    Interactive run({}, quick_server());
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << screen.screen_text();
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("Press Ctrl+C again to quit")) << screen.screen_text();
    // The old hint must be gone from the screen, or the next wait would find it and prove nothing
    // about the second press.
    ASSERT_TRUE(screen.wait_until([&] { return screen.screen_text().find("again to quit") == std::string::npos; }))
        << "the hint goes after a second";
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("Press Ctrl+C again to quit")) << screen.screen_text();
    EXPECT_FALSE(screen.wait_exit(300ms).has_value()) << "a press after the hint expired only asks again";
    // Follows the 300 ms check closely, while the new hint still stands, so this press counts as
    // the second one.
    screen.send("\x03");
    auto status = screen.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    EXPECT_EQ(*status, 0);
}

TEST(Interactive, SessionTitleAndTaskCompleteReachTheWindowTitle) {
    // The title holds an escape character between "My" and "task"; with it dropped, the window
    // title must read "Mytask".
    const Json title = Json::parse(R"({"type": "notify", "method": "session/updated", "params": {
        "sessionId": "replay-session-1", "patch": [{"op": "replace", "path": "/title", "value": "My\u001btask"}]}})");
    // The turn ends a few seconds later, by then the window has lost the focus.
    const Json turn = Json::parse(R"([{"type": "wait", "ms": 3000},
        {"type": "notify", "method": "turn/started", "params": {"sessionId": "replay-session-1", "turn": {"id": "t1"}}},
        {"type": "notify", "method": "turn/completed",
         "params": {"sessionId": "replay-session-1", "turn": {"id": "t1", "status": "completed"}}}])");
    Json actions = Json::array({title});
    // Appended one by one so that all actions form a single flat list; pushing `turn` itself would
    // nest an array inside it.
    for (const auto& a : turn) actions.push_back(a);
    Interactive run({}, quick_server(after_config_read(actions)));
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_until([&] { return screen.output().find("\x1b]0;Mytask\x07") != std::string::npos; }))
        << "the title is written without its control characters";
    const std::size_t focus_out = screen.output().size();
    // The terminal's report that its window lost the focus. It has to arrive during the scripted 3
    // s wait, before the turn completes.
    screen.send("\x1b[O");
    ASSERT_TRUE(screen.wait_until([&] {
        return screen.output().find("\x1b]0;Mytask - Task Complete\x07", focus_out) != std::string::npos;
    })) << screen.output().substr(focus_out);
    const std::string after = screen.output().substr(focus_out);
    // The search that includes the bell must match one byte before the title's own position: with
    // the title at 41, the bell is at 40.
    EXPECT_EQ(after.find("\x07\x1b]0;Mytask - Task Complete\x07"), after.find("\x1b]0;Mytask - Task Complete") - 1)
        << "one bell right before the title";
    // The first and the last match are at the same position, so there is exactly one.
    EXPECT_EQ(after.find("\x07\x1b]0;"), after.rfind("\x07\x1b]0;")) << "a single bell";
    ::kill(screen.pid(), SIGTERM);
    EXPECT_TRUE(screen.wait_exit(15s).has_value());
}

// Moves on by one character after a match, so overlapping matches would count too. The sequences
// searched for here have their escape character only at the start and cannot overlap.
std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(Interactive, ReplayIdleMarkerOncePerQuietSpellHeldByF23) {
    const std::string marker = "\x1b]5379;qarv-idle\x07";
    Interactive run({{"QARV_REPLAY_FIXTURE", "1"}}, quick_server());
    auto& screen = run.screen();
    // Waits for exactly one marker; if a second came before the first was noticed, the wait would
    // fail.
    ASSERT_TRUE(screen.wait_until([&] { return count(screen.output(), marker) == 1; })) << screen.screen_text();
    screen.send("a");
    ASSERT_TRUE(screen.wait_until([&] { return count(screen.output(), marker) == 2; })) << "typing starts a new spell";
    // Gives an unwanted marker 1.5 s to show up; a check made at once would pass too easily.
    screen.pump(1500ms);
    EXPECT_EQ(count(screen.output(), marker), 2u) << "a quiet screen announces itself once";

    screen.send("\x1b[57386u");  // F23: hold the marker
    screen.send("b");
    // With "ab" on the screen the second key has been handled and drawn, so a marker would be due
    // in the pause that follows if it were not held.
    ASSERT_TRUE(screen.wait_for_text("ab")) << screen.screen_text();
    screen.pump(1500ms);
    EXPECT_EQ(count(screen.output(), marker), 2u) << "held";
    screen.send("\x1b[57387u");  // F24: let it go
    ASSERT_TRUE(screen.wait_until([&] { return count(screen.output(), marker) == 3; }));

    // Every frame is one synchronized update.
    const std::string& out = screen.output();
    std::size_t begins = 0;
    for (auto at = out.find("\x1b[?2026h"); at != std::string::npos; at = out.find("\x1b[?2026h", at + 1)) {
        ++begins;
        const auto end = out.find("\x1b[?2026l", at);
        ASSERT_NE(end, std::string::npos);
        // The next frame may begin only after this one has ended. For the last frame find() gives
        // npos, which is never less than `end`.
        EXPECT_EQ(out.find("\x1b[?2026h", at + 1) < end, false) << "frames never nest";
    }
    // The loop starts from the begins and would miss a stray end; equal counts rule that out.
    EXPECT_EQ(begins, count(out, "\x1b[?2026l"));
    EXPECT_GT(begins, 0u);
    ::kill(screen.pid(), SIGTERM);
    EXPECT_TRUE(screen.wait_exit(15s).has_value());
}

TEST(Interactive, CtrlZSuspendsToTheShellAndFgRedrawsEverything) {
    Interactive run({}, quick_server(), /*shell=*/true);
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_sent("config/read")) << screen.screen_text();
    // A window title in the output shows that qarv itself has the terminal, not just the shell
    // that started it.
    ASSERT_TRUE(screen.wait_until([&] { return screen.output().find("\x1b]0;") != std::string::npos; }));
    // The keyboard modes: the enhancement flag pushed, then xterm's
    // modifyOtherKeys on; off again, in reverse, whenever the shell gets the terminal.
    EXPECT_NE(screen.output().find(kKeyboardOn), std::string::npos);
    const std::size_t stopping = screen.output().size();
    screen.send("\x1a");
    ASSERT_TRUE(screen.wait_for_text("Zorvane Qarv has been suspended. Run fg to bring Zorvane Qarv back."))
        << screen.screen_text();
    const std::size_t suspended = screen.output().size();
    // The keyboard modes go off before the full screen is left. A missing kKeyboardOff gives npos
    // and fails the comparison as well.
    EXPECT_LT(screen.output().find(kKeyboardOff, stopping), screen.output().find(kLeaveAlt, stopping));
    // The shell has the terminal again once it prompts; typed earlier, "fg" could
    // still reach the stopping qarv instead.
    const std::size_t line = screen.output().rfind("has been suspended");
    ASSERT_NE(line, std::string::npos);
    ASSERT_TRUE(screen.wait_until([&] { return screen.output().find("$ ", line) != std::string::npos; }))
        << screen.screen_text();
    screen.send("fg\r");
    // Enter sequence, title and frame end were all written at the first start too, so only output
    // after `suspended` may count.
    ASSERT_TRUE(screen.wait_until([&] {
        const std::string after = screen.output().substr(suspended);
        return after.find("\x1b[?1049h") != std::string::npos && after.find("\x1b]0;Qarv\x07") != std::string::npos &&
               after.find("\x1b[?2026l") != std::string::npos;
    })) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Zorvane Qarv")) << "the whole screen is drawn again";
    EXPECT_NE(screen.output().find(kKeyboardOn, suspended), std::string::npos);
    screen.send("\x03");
    ASSERT_TRUE(screen.wait_for_text("Press Ctrl+C again to quit")) << screen.screen_text();
    const std::size_t quitting = screen.output().size();
    screen.send("\x03");
    // The pty's own process is the shell, so qarv's end cannot be seen with wait_exit(); a prompt
    // after the leave sequence shows it instead.
    ASSERT_TRUE(screen.wait_until([&] {
        const std::string after = screen.output().substr(quitting);
        const auto left = after.find(kLeaveAlt);
        return left != std::string::npos && after.find("$ ", left) != std::string::npos;
    }, 20s)) << screen.output().substr(quitting);
    EXPECT_LT(screen.output().find(kKeyboardOff, quitting), screen.output().find(kLeaveAlt, quitting));
    screen.send("exit\r");
    EXPECT_TRUE(screen.wait_exit(15s).has_value());
}

TEST(Interactive, StartupTimingsInRecordedOrder) {
    std::vector<std::pair<std::string, std::string>> timings = {{"QARV_STARTUP_TIMINGS", "1"}};
    Interactive run(timings);
    auto& screen = run.screen();
    // The session has to be this far before the signal, so that each startup stage has been
    // reached and can be listed.
    ASSERT_TRUE(run.wait_sent("config/read")) << screen.screen_text();
    ::kill(screen.pid(), SIGTERM);
    ASSERT_TRUE(screen.wait_exit(15s).has_value());

    std::string tail = run.after_screen();
    std::vector<std::string> stages;
    for (std::size_t at = tail.find("qarv-startup "); at != std::string::npos; at = tail.find("qarv-startup ", at + 1)) {
        auto end = tail.find('=', at);
        // "qarv-startup " is 13 characters long, and the name runs from there to the '='. With
        // `at` = 100 and '=' at 123, the 10 characters from 113 are "first_draw".
        stages.push_back(tail.substr(at + 13, end - at - 13));
    }
    // first_draw comes before child_spawned: the first frame does not even wait for the
    // app-server's process.
    EXPECT_EQ(stages, (std::vector<std::string>{"process_entry", "cli_parsed", "terminal_ready", "first_draw",
                                                "child_spawned"}))
        << tail;
}

}  // namespace
