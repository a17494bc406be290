// `qarv --setup` on a pty against qarv-replay in replay mode: the wizard's
// screens, its clicks and its setup calls, and how the run ends.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::PtyScreen;

// Runs the setup wizard in a pseudo-terminal and checks it from outside: the text on screen, the
// requests the app-server recorded, the log of actions and the exit status. A test builds JSON
// replies, hands them to a SetupWizardRun and types keys, mostly waiting for the next screen's
// text before going on. Runs that must tell one app-server spawn from another go through a shell
// wrapper, which gives each spawn its own fixture and record file. The scratch folder holds the
// files that the session, the wrapper and the checks share, so it has to exist before the session
// starts.
Json setup_status() {
    return Json::parse(R"({"provider":{"name":"zorvane","apiBase":"https://api.zorvane.ai/v1",
        "apiKeyEnvVar":"ZORVANE_API_KEY","browserAuthBaseUrl":"https://console.zorvane.ai",
        "browserAuthApiBaseUrl":"https://console.zorvane.ai/api","browserAuthAllowOriginRewrite":false},
        "consoleBaseUrl":"https://console.zorvane.ai","qarvBaseUrl":"https://chat.zorvane.ai","theme":"auto",
        "supportsBrowserSignIn":true,"hasApiKey":false})");
}

// With `store_answers` false the store-credential request is accepted but gets no reply. The
// wizard then stays in the middle of storing the key, which is the state the hang-up test needs.
// The other two setup calls are answered either way.
Json setup_fixture(bool store_answers = true) {
    Json store = store_answers ? Json{{"method", "setup/store-credential"}, {"result", {{"outcome", "completed"}}}}
                               : Json{{"method", "setup/store-credential"}, {"noReply", true}};
    return Json{{"version", 1},
                {"replies", Json::array({Json{{"method", "setup/status"}, {"result", setup_status()}}, store,
                                         Json{{"method", "setup/submit-choices"},
                                              {"result", {{"outcome", "completed"}}}}})}};
}

// A file that does not exist yet reads as an empty string, because the iterators of an unopened
// stream are at their end at once. That lets actions() and spawn_log() be polled before the run
// has written anything.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the run wrote, without the show-cursor sequence the exit path sends last.
std::string visible_output(const PtyScreen& s) {
    std::string out = s.output();
    const std::string show = "\x1b[?25h";
    // The loop removes every copy at the end, not just one, so that the tests can compare the last
    // bytes of the output exactly. A copy in the middle of the output stays.
    while (out.size() >= show.size() && out.compare(out.size() - show.size(), show.size(), show) == 0)
        out.resize(out.size() - show.size());
    return out;
}

// Builds an SGR mouse report for button 0. Screen cells count from 0 and the report counts from 1,
// so column 3, row 5 becomes "4;6". The final letter tells a press (M) from a release (m), and a
// full click needs both.
std::string sgr_click(int col, int row, bool release) {
    return "\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + (release ? "m" : "M");
}

class SetupWizardRun {
public:
    // A scripted replay (QARV_REPLAY_FIXTURE set) of a run with `args`; without
    // `with_key` there is no API key in the environment.
    explicit SetupWizardRun(const Json& fixture, std::vector<std::string> args = {"--setup"}, bool with_key = true,
                            qarv::test::QarvOptions::Env env = {})
        : actions_(scratch_.path() / "actions.jsonl"),
          session_(options(fixture.dump(), std::nullopt, std::move(args), with_key, std::move(env))),
          screen_(session_.screen()) {}
    // Spawn N of the app-server plays fixtures[N-1] with record N, through a
    // wrapper that logs "spawn N pid P" before and "spawn N status S" after.
    SetupWizardRun(const std::vector<Json>& fixtures, std::vector<std::string> args, bool with_key)
        : actions_(scratch_.path() / "actions.jsonl"),
          session_(options(fixtures.at(0).dump(), write_wrapper(fixtures), std::move(args), with_key)),
          screen_(session_.screen()),
          wrapped_(true) {}
    PtyScreen& screen() { return screen_; }
    std::vector<Json> sent(std::string_view method, int spawn = 1) const {
        // A plain run has one record, kept by the session, and `spawn` is ignored. A wrapped run
        // has one record for each spawn, so asking for spawn 2 reads record2.jsonl.
        if (!wrapped_) return session_.sent_params(method);
        return qarv::test::sent_params(scratch_.path() / ("record" + std::to_string(spawn) + ".jsonl"), method);
    }
    std::string actions() const { return read_text(actions_); }
    std::string spawn_log() const { return read_text(scratch_.path() / "spawn.log"); }
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) { return session_.wait_exit(limit); }
    // The cell where `text` starts on screen (text of one-column characters).
    std::optional<std::pair<int, int>> find(std::string_view text) const {
        for (int r = 0; r < screen_.rows(); ++r) {
            auto at = screen_.row_text(r).find(text);
            // The byte offset in the row is used as the column. The two agree only while
            // everything before the match is one byte and one cell wide; a bullet takes three
            // bytes in UTF-8 but one cell.
            if (at != std::string::npos) return std::pair{r, static_cast<int>(at)};
        }
        return std::nullopt;
    }
    void type(std::string_view text) { screen_.send(text); }
    // From the welcome screen to the API key screen, where `key` is typed.
    void type_key_on_api_screen(std::string_view key) {
        ASSERT_TRUE(screen_.wait_for_text("Press Enter ↵", 20s)) << screen_.screen_text();
        // Enter leaves the welcome screen, Enter accepts the highlighted theme, and Down with
        // Enter picks the second sign-in method. The keys go out without waiting for the screens
        // between them, so only the API key screen is checked afterwards.
        for (const char* k : {"\r", "\r", "\x1b[B", "\r"}) type(k);
        ASSERT_TRUE(screen_.wait_for_text("Paste API key")) << screen_.screen_text();
        type(key);
        std::string bullets;
        // One bullet for each byte, so `key` has to be plain ASCII. Waiting for the full row of
        // bullets makes sure that the whole key has been taken in before the caller presses Enter.
        for (std::size_t i = 0; i < key.size(); ++i) bullets += "•";
        ASSERT_TRUE(screen_.wait_for_text(bullets)) << screen_.screen_text();
    }

private:
    qarv::test::QarvOptions options(std::string fixture, std::optional<std::string> app_server,
                                    std::vector<std::string> args, bool with_key,
                                    qarv::test::QarvOptions::Env extra = {}) {
        // A wrapped run names the first of the files that write_wrapper() creates. The wrapper
        // itself passes the right file for each spawn as an argument. This test of `app_server`
        // must come before the return below, which moves from it.
        const auto replay_fixture = app_server ? scratch_.path() / "server1.json" : scratch_.path() / "server.json";
        qarv::test::QarvOptions::Env env = {{"QARV_REPLAY_FIXTURE", replay_fixture.native()},
                                            {"QARV_E2E_ACTION_LOG", actions_.native()},
                                            {"NO_COLOR", "1"}};
        env.insert(env.end(), extra.begin(), extra.end());
        // Designated initialisers have to follow the order in which QarvOptions declares its
        // members, so a new option goes in at its declared place.
        return {.fixture = std::move(fixture),
                .env = std::move(env),
                .cols = 100,
                .rows = 32,
                .args = std::move(args),
                .workspace = scratch_.path(),
                .api_key = with_key,
                .app_server = std::move(app_server)};
    }
    // Writes server<N>.json for each fixture and the wrapper that plays them: its command.
    std::string write_wrapper(const std::vector<Json>& fixtures) {
        const auto dir = scratch_.path().native();
        // File names count from 1 to match the wrapper's counter: fixtures[0] becomes server1.json
        // and is played by spawn 1.
        for (std::size_t i = 0; i < fixtures.size(); ++i)
            scratch_.write("server" + std::to_string(i + 1) + ".json", fixtures[i].dump());
        // The counter lives in the file `spawns`, since each spawn is a new shell. The first finds
        // no file, takes 0 and becomes 1; the next reads 1 and becomes 2, plays server2.json and
        // writes record2.jsonl. The shell does not exec the replay program, because it must
        // outlive it to log the status and pass it on. The logged pid is therefore the shell's.
        // Paths stand in single quotes, with $n outside them so that it expands.
        const auto wrapper = scratch_.write(
            "app-server.sh", "#!/bin/sh\n"
                             "n=$(($(cat '" + dir + "/spawns' 2>/dev/null || echo 0) + 1))\n"
                             "echo $n > '" + dir + "/spawns'\n"
                             "echo \"spawn $n pid $$\" >> '" + dir + "/spawn.log'\n"
                             "QARV_REPLAY_RECORD='" + dir + "/record'$n.jsonl '" + QARV_REPLAY_BIN + "' '" + dir +
                             "/server'$n.json\n"
                             "status=$?\n"
                             "echo \"spawn $n status $status\" >> '" + dir + "/spawn.log'\n"
                             "exit $status\n");
        // The wrapper's path is itself the command to run, so the file needs its execute bit.
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        return wrapper.native();
    }

    // The order of these members matters. actions_ is made from scratch_, options() reads both
    // while session_ is being built, and screen_ refers into session_. Destruction runs the other
    // way, so the folder outlasts the session that uses it.
    qarv::test::ScratchDir scratch_;
    std::filesystem::path actions_;
    qarv::test::QarvSession session_;
    PtyScreen& screen_;
    bool wrapped_ = false;
};

constexpr const char* kEnter = "\r";
constexpr const char* kDown = "\x1b[B";

TEST(SetupWizard, ApiKeyPathStoresTheKeyAndEnds) {
    SetupWizardRun run(setup_fixture());
    auto& s = run.screen();
    ASSERT_TRUE(s.wait_for_text("Press Enter ↵", 20s)) << s.screen_text();
    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("Select your preferred theme")) << s.screen_text();
    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("Choose your sign in method")) << s.screen_text();
    run.type(kDown);
    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("Paste API key")) << s.screen_text();
    run.type("sk-test-123");
    // One bullet for each of the eleven characters of the key. Seeing them all means that Enter
    // will submit the complete key.
    ASSERT_TRUE(s.wait_for_text("•••••••••••")) << s.screen_text();
    run.type(kEnter);
    ASSERT_EQ(run.wait_exit(), 0) << s.screen_text();
    EXPECT_EQ(run.sent("setup/status").at(0).dump(), "{}");
    // ordered_json keeps the order of the fields, so comparing the dumped text checks their order
    // as well as their values.
    EXPECT_EQ(run.sent("setup/store-credential").at(0).dump(),
              R"({"provider":"zorvane","apiKey":"sk-test-123","customDomain":false})");
    EXPECT_EQ(run.sent("setup/submit-choices").size(), 1u);
    const std::string out = visible_output(s);
    const std::string tail = "\r\nSetup complete 🎉. Run \"qarv\" to start using the Zorvane Qarv CLI.\r\n\r\n";
    // Without this check, an output shorter than `tail` would make the unsigned subtraction below
    // wrap round and substr() throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(SetupWizard, EscOnTheWelcomeScreenCancels) {
    SetupWizardRun run(setup_fixture());
    auto& s = run.screen();
    ASSERT_TRUE(s.wait_for_text("Press Enter ↵", 20s)) << s.screen_text();
    run.type("\x1b");
    // Cancelling is a normal end, so the status is 0 just as after a completed setup.
    ASSERT_EQ(run.wait_exit(), 0) << s.screen_text();
    const std::string tail = "\r\nSetup cancelled. See you next time!\r\n";
    const std::string out = visible_output(s);
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(SetupWizard, HangUpWhileTheKeyIsBeingStored) {
    SetupWizardRun run(setup_fixture(false));
    auto& s = run.screen();
    run.type_key_on_api_screen("k1");
    run.type(kEnter);
    // The signal may go out only once the request is on record. Sent earlier, it would test a
    // hang-up on the key screen instead of one during the store call.
    ASSERT_TRUE(s.wait_until([&] { return !run.sent("setup/store-credential").empty(); }, 10s));
    ::kill(s.pid(), SIGHUP);
    // The limit is 3 seconds instead of the usual 20, because the unanswered store call must not
    // hold up the exit. A failure prints at most the last 300 bytes of output.
    EXPECT_EQ(run.wait_exit(3s), 0) << visible_output(s).substr(visible_output(s).size() > 300 ? visible_output(s).size() - 300 : 0);
}

TEST(SetupWizard, BrowserAndCustomDomainPath) {
    SetupWizardRun run(setup_fixture());
    auto& s = run.screen();
    ASSERT_TRUE(s.wait_for_text("Press Enter ↵", 20s)) << s.screen_text();
    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("Select your preferred theme")) << s.screen_text();
    const auto title = run.find("Select your preferred theme").value();
    // The title's colour serves as the probe for the theme. The cell is read again after the moves
    // below, before Enter, so the test relies on the highlighted theme being previewed with the
    // title staying in place.
    const auto before = s.cell(title.first, title.second);
    // Two steps down: from the detected theme past "ansi-light" to an RGB theme.
    run.type(kDown);
    run.type(kDown);
    ASSERT_TRUE(s.wait_until([&] { return !(s.cell(title.first, title.second).fg == before.fg); }, 10s))
        << "the theme did not change";

    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("Choose your sign in method")) << s.screen_text();
    EXPECT_TRUE(s.wait_for_text("Launch browser"));
    EXPECT_TRUE(s.wait_for_text("Recommended"));
    for (const char* key : {kEnter, kDown, kEnter}) run.type(key);
    ASSERT_TRUE(s.wait_for_text("Use a custom domain")) << s.screen_text();
    // With a single slash this is no valid URL, and the error shows while typing. Enter must then
    // leave the screen as it is; the short pump gives a wrong step forward time to show.
    run.type("https:/x");
    ASSERT_TRUE(s.wait_for_text("Enter a valid domain URL.")) << s.screen_text();
    run.type(kEnter);
    s.pump(300ms);
    EXPECT_TRUE(run.find("Use a custom domain").has_value());
    run.type(std::string(8, '\x7f'));
    run.type("console.example.test");
    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("Open browser")) << s.screen_text();
    ASSERT_TRUE(s.wait_until([&] { return run.actions().find("open_url") != std::string::npos; }, 10s));
    EXPECT_NE(run.actions().find("/pellorin/cli/authenticate?process_id=replay"), std::string::npos) << run.actions();

    run.type("m");
    ASSERT_TRUE(s.wait_for_text("Get your Zorvane API key")) << s.screen_text();
    const std::string link = "https://console.example.test/code/extensions?focus=key";
    ASSERT_TRUE(s.wait_until([&] { return run.find(link).has_value(); }, 10s)) << s.screen_text();
    const auto at = run.find(link).value();
    // find() gives row then column while sgr_click() takes column then row, hence the swap. The
    // click lands three cells into the link, and press and release go out in a single write.
    run.type(sgr_click(at.second + 3, at.first, false) + sgr_click(at.second + 3, at.first, true));
    ASSERT_TRUE(s.wait_until([&] { return run.actions().find(link) != std::string::npos; }, 10s)) << run.actions();

    // Enter on an empty field is refused and the screen stays, so the key can still be typed. The
    // count of one store request at the end shows that this first Enter sent none.
    run.type(kEnter);
    ASSERT_TRUE(s.wait_for_text("No API key provided.")) << s.screen_text();
    run.type("k1");
    ASSERT_TRUE(s.wait_for_text("••")) << s.screen_text();
    run.type(kEnter);
    ASSERT_EQ(run.wait_exit(), 0) << s.screen_text();
    ASSERT_EQ(run.sent("setup/store-credential").size(), 1u);
    EXPECT_EQ(run.sent("setup/store-credential")[0]["customDomain"], true);
}

// The stages of the start-up timing report, in the order printed.
std::vector<std::string> reported_stages(const PtyScreen& s) {
    const std::string out = s.output();
    std::vector<std::string> stages;
    for (auto at = out.find("qarv-startup "); at != std::string::npos; at = out.find("qarv-startup ", at + 1)) {
        const auto end = out.find('=', at);
        // 13 is the length of "qarv-startup " with its space. A line such as "qarv-startup
        // cli_parsed=12" gives "cli_parsed".
        stages.push_back(out.substr(at + 13, end - at - 13));
    }
    return stages;
}

const qarv::test::QarvOptions::Env kTimings = {{"QARV_STARTUP_TIMINGS", "1"}};

TEST(SetupWizard, TheSetupRunReportsOnlyStartUpStages) {
    SetupWizardRun run(setup_fixture(), {"--setup"}, true, kTimings);
    auto& s = run.screen();
    ASSERT_TRUE(s.wait_for_text("Press Enter ↵", 20s)) << s.screen_text();
    run.type("\x1b");
    ASSERT_EQ(run.wait_exit(), 0) << s.screen_text();
    // The whole list is compared, so an extra, missing or misplaced stage fails. The wizard was on
    // screen in this run, yet first_draw is not among its stages.
    EXPECT_EQ(reported_stages(s),
              (std::vector<std::string>{"process_entry", "cli_parsed", "terminal_ready", "child_spawned"}));
}

// A session whose app-server refuses to start for want of a key runs the
// wizard on a fresh app-server; when that one refuses too, the run ends.
TEST(SetupWizard, OnboardingRoundThenTheSameRefusalEndsTheRun) {
    Json fixture = setup_fixture();
    // The refusal joins the setup replies in one fixture because this run has no wrapper: both
    // spawns play the same file. The second spawn therefore refuses just as the first did, and the
    // run ends with status 1.
    fixture["replies"].push_back(Json::parse(R"({"method":"session/start","error":{"code":"unauthorized",
        "message":"x","data":{"provider":"zorvane","env_key":"ZORVANE_API_KEY"}}})"));
    SetupWizardRun run(fixture, {}, true, kTimings);
    auto& s = run.screen();
    run.type_key_on_api_screen("sk-test-123");
    run.type(kEnter);
    ASSERT_EQ(run.wait_exit(), 1) << s.screen_text();
    ASSERT_FALSE(run.sent("setup/status").empty());
    // After a refusal the status request names the provider from the refusal's data. A wizard
    // started with --setup sends an empty object instead.
    EXPECT_EQ(run.sent("setup/status").at(0).dump(), R"({"provider":"zorvane"})");
    EXPECT_NE(visible_output(s).find("Error: Setup finished, but the API key for provider \"zorvane\" is still "
                                     "missing. Set the ZORVANE_API_KEY environment variable, or run \"qarv --setup\".\r\n"),
              std::string::npos);
    // The round's own spawn and the relaunch's frame are stages too.
    EXPECT_EQ(reported_stages(s), (std::vector<std::string>{"process_entry", "cli_parsed", "terminal_ready",
                                                            "first_draw", "child_spawned", "child_spawned",
                                                            "first_draw"}));
}

// A session refused for want of a key runs the wizard on a second app-server,
// which then serves the session; the first one ends on its closed input.
TEST(SetupWizard, OnboardingRoundContinuesOnTheSecondSpawn) {
    // The exit status 7 is a marker: finding it in the spawn log shows that the first app-server
    // ended through its end-of-input event and not in some other way.
    const Json refusing = Json::parse(R"({"replies":[{"method":"session/start","error":{"code":"unauthorized",
        "message":"x","data":{"provider":"zorvane","env_key":"ZORVANE_API_KEY"}}}],
        "events":[{"on":"eof","actions":[{"type":"exit","status":7}]}]})");
    SetupWizardRun run(std::vector<Json>{refusing, setup_fixture()}, {}, true);
    auto& s = run.screen();
    run.type_key_on_api_screen("sk-test-123");
    run.type(kEnter);
    ASSERT_TRUE(s.wait_until([&] { return !run.sent("session/start", 2).empty(); }, 20s))
        << s.screen_text() << run.spawn_log();
    ASSERT_TRUE(s.wait_for_text("Type /help", 20s)) << s.screen_text();
    EXPECT_EQ(run.sent("setup/status", 2).at(0).dump(), R"({"provider":"zorvane"})");
    EXPECT_EQ(run.sent("initialize", 2).size(), 1u);
    EXPECT_EQ(run.sent("setup/store-credential", 2).size(), 1u);
    // The first app-server may end later than the second starts serving, so its status line is
    // waited for before the log is copied and checked.
    ASSERT_TRUE(s.wait_until([&] { return run.spawn_log().find("spawn 1 status") != std::string::npos; }, 20s))
        << run.spawn_log();
    const std::string log = run.spawn_log();
    EXPECT_NE(log.find("spawn 1 status 7\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("spawn 3"), std::string::npos) << log;
}

// A first run without a key shows the wizard while the app-server boots, and
// the same child serves the session afterwards.
TEST(SetupWizard, PreLoopRoundContinuesOnTheSameChild) {
    // The list of one fixture selects the constructor with the wrapper, whose log can show that no
    // second spawn took place. Without a key in the environment the wizard comes first, before any
    // session/start is refused, so its status request names no provider.
    SetupWizardRun run(std::vector<Json>{setup_fixture()}, {}, false);
    auto& s = run.screen();
    ASSERT_TRUE(s.wait_for_text("Welcome to Zorvane Qarv - Let's get you started!", 20s)) << s.screen_text();
    run.type_key_on_api_screen("sk-test-123");
    run.type(kEnter);
    ASSERT_TRUE(s.wait_until([&] { return !run.sent("session/start").empty(); }, 20s)) << s.screen_text();
    EXPECT_EQ(run.sent("initialize").size(), 1u);
    EXPECT_EQ(run.sent("setup/status").at(0).dump(), "{}");
    EXPECT_EQ(run.sent("setup/store-credential").size(), 1u);
    ASSERT_TRUE(s.wait_for_text("Type /help", 20s)) << s.screen_text();
    EXPECT_EQ(run.spawn_log().find("spawn 2"), std::string::npos) << run.spawn_log();
}

// Once settled, the wizard draws only when something changes: no frame begins
// in five quiet seconds. A slow machine draws fewer frames, never more.
TEST(SetupWizard, AnIdleWizardDrawsNothing) {
    SetupWizardRun run(setup_fixture());
    auto& s = run.screen();
    const std::string idle = "\x1b]5379;qarv-idle\x07";
    ASSERT_TRUE(s.wait_for_text("Press Enter ↵", 20s)) << s.screen_text();
    ASSERT_TRUE(s.wait_until([&] { return s.output().find(idle) != std::string::npos; }, 20s));
    // Output only grows, so its size now marks the start of the quiet period. The search below
    // begins there and looks for the sequence that opens a synchronized update, which stands for
    // the start of a frame.
    const std::size_t settled = s.output().size();
    s.pump(5s);
    EXPECT_EQ(s.output().find("\x1b[?2026h", settled), std::string::npos);
}

}  // namespace

