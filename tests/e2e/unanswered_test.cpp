// Every request during which a screen waits, against an app-server that
// answers it late or never. Each row of the table takes its screen through
// the same story: the first request gets no answer within the (shortened)
// time-out, so the screen shows its failure and takes keys again; the answer
// that comes late is dropped and logged and changes nothing; then the same
// request is sent again, never answered, and two Ctrl+C half a second apart
// quit with status 0 and the terminal restored.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

// A namespace of its own: the end-to-end tests share unity batches.
namespace unanswered_e2e {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

// The time-out of the run, and how much later the late answer comes.
constexpr int kTimeoutMs = 1000;
// Counted from the request, not from the time-out: the screen gives up after 1000 ms and the
// answer arrives about 1000 ms after that. It has to stay above kTimeoutMs, or the first request
// would simply succeed.
constexpr int kLateMs = 2000;

// The standard terminal sequences that enter and leave the alternate screen; the quit check
// compares where they last occur in the output.
const std::string kEnterAlt = "\x1b[?1049h";
const std::string kLeaveAlt = "\x1b[?1049l";

// A reply rule whose first answer comes after the time-out and whose later
// calls are never answered.
Json late_then_never(const char* method, Json result, Json match = nullptr) {
    // The sequence is used up call by call: the first request gets the result after 2000 ms, the
    // second gets none. That second, open request is what the program must be able to quit under.
    Json late = {{"delayMs", kLateMs}, {"result", std::move(result)}};
    Json rule = {{"method", method}, {"sequence", Json::array({late, {{"noReply", true}}})}};
    // Without a match the rule has no such key and is not tied to particular parameters. Where one
    // is given, its keys are JSON pointers into the parameters, such as "/sessionId".
    if (!match.is_null()) rule["match"] = std::move(match);
    return rule;
}

// The counterpart for requests that merely lead up to the one under test: they are answered
// without delay and as often as they are sent.
Json answered(const char* method, Json result, Json match = nullptr) {
    Json rule = {{"method", method}, {"result", std::move(result)}};
    if (!match.is_null()) rule["match"] = std::move(match);
    return rule;
}

// --- Fixtures ---------------------------------------------------------------

Json runtime() {
    return Json::parse(R"({"config":{
        "models":[{"alias":"m1","displayName":"Model One"},{"alias":"m2"}],
        "defaultModelAlias":"m1","activeModelPinned":false,
        "activeModel":{"alias":"m1","displayName":"Model One","thinking":"low","thinkingLevels":["low","high"]},
        "theme":"auto"},"agents":[]})");
}

// One project of this repository, and one more page to load.
Json picker_view(bool second_page) {
    const Json repo = {{"repoUrl", "https://code.example.com/team/app"}};
    Json state = {{"projects", Json::array({{{"projectId", "p1"}, {"name", "Alpha"}, {"repositories", {repo}}}})}};
    // The two pages can be told apart on screen. The first has Alpha and a cursor, which gives the
    // "Load more projects..." row; the second adds Gamma and has no cursor.
    if (second_page) {
        state["projects"].push_back({{"projectId", "p5"}, {"name", "Gamma"}, {"repositories", {repo}}});
    } else {
        state["nextCursor"] = "c1";
    }
    return {{"context", {{"repoUrl", "https://code.example.com/team/app.git"}, {"repoName", "App"}}},
            {"state", state},
            {"git", {{"branch", "main"}}}};
}

Json opened() { return {{"pickerId", "P1"}, {"view", picker_view(false)}}; }
// The view here is the second page, so a late answer that got applied would differ from what
// opened() put on the screen.
Json linked() { return {{"view", picker_view(true)}, {"project", {{"projectId", "p1"}, {"name", "Alpha"}}}}; }

// The text is what the tests look for: it becomes the single user message of the history, so
// seeing it means that this very reply was applied.
Json history_state(const std::string& id, const std::string& text) {
    return {{"state",
             {{"eventId", 1},
              {"session", {{"id", id}, {"title", "Session " + id}}},
              {"history", Json::array({{{"id", id + "-h"},
                                        {"type", "message"},
                                        {"role", "user"},
                                        {"content", Json::array({{{"type", "text"}, {"text", text}}})},
                                        {"generationStatus", "completed"}}})},
              {"childSessions", Json::array()}}}};
}

// The id aaaaaaaa-1111 is also the session id that fixture() gives the built-in agent, so the list
// holds the running session and one other.
Json two_sessions() {
    return {{"items", Json::array({{{"id", "bbbbbbbb-2222"}, {"title", "Second"}, {"updatedAt", 2}},
                                   {{"id", "aaaaaaaa-1111"}, {"title", "First"}, {"updatedAt", 1}}})}};
}

// The value is the single digit 8, which save_max_turns() relies on when it erases it with one
// Backspace. The only layer that sets it is also the only target it can be written to.
Json settings_fields() {
    Json field{{"name", "max_turns"},
               {"path", "/max_turns"},
               {"kind", "int"},
               {"value", 8},
               {"description", "Turns before the agent stops"},
               {"popular", true},
               {"layerValues", Json::array({{{"layer", "project-toml"}, {"value", 8}}})}};
    return {{"fields", Json::array({field})}, {"targets", Json::array({"project-toml"})}};
}

// Takes a row's own rules and adds what every run needs: the runtime configuration and an agent
// that answers a prompt with "Done.", the text prompt() waits for.
std::string fixture(Json replies) {
    replies.push_back(answered("runtime/read", {{"ready", true}, {"runtime", runtime()}}));
    return Json{{"version", 1},
                {"agent", {{"sessionId", "aaaaaaaa-1111"}, {"replies", Json::array({"Done."})}}},
                {"replies", std::move(replies)}}
        .dump();
}

// --- The run ----------------------------------------------------------------

class Held {
public:
    // The reference to the screen is bound to the session's own screen, so the session must be
    // built first and must outlive it.
    explicit Held(const std::string& fixture_text)
        : session_(options(fixture_text)), screen_(session_.screen()) {}

    QarvSession& session() { return session_; }
    qarv::test::PtyScreen& screen() { return screen_; }
    // Looks at the screen as it is now, without waiting. To wait for something to appear, use
    // expect_text(); this one suits checks that a text is absent, once the screen has had time to
    // settle.
    bool shows(std::string_view text) const { return screen_.screen_text().find(text) != std::string::npos; }
    // Counts requests as they were sent, whether or not an answer came, which is what lets the
    // rows detect the unanswered second one.
    std::size_t count(std::string_view method) const { return session_.sent_params(method).size(); }
    bool wait_count(std::string_view method, std::size_t n) {
        // The total runs from the start of the program, and more than n also passes. A caller that
        // needs an exact number has to compare count() itself.
        return screen_.wait_until([&] { return count(method) >= n; }, 20s);
    }
    std::string composer() const { return session_.composer_row(); }

    // Runs a slash command; an Enter the completion popup takes is sent again.
    void command(const std::string& line, std::string_view method) {
        // Taken before typing, so that a repeated command waits for a new request. On the second
        // /remote-project the count is already 1, and the wait is for 2.
        const std::size_t before = count(method);
        screen_.send(line);
        // The composer shows the slash as its prompt, followed by a space: "/config" reads "/
        // config". Enter must wait for the complete line, or a shortened command would run.
        ASSERT_TRUE(screen_.wait_until([&] { return composer() == "/ " + line.substr(1); }, 20s))
            << screen_.screen_text();
        screen_.send("\r");
        // A request within 3 seconds means that the first Enter ran the command. If none comes,
        // the popup took that Enter and a second one is needed; sending both at once could press a
        // button on the screen that opens.
        if (!screen_.wait_until([&] { return count(method) > before; }, 3s)) screen_.send("\r");
        ASSERT_TRUE(wait_count(method, before + 1)) << line << "\n" << screen_.screen_text();
    }
    void expect_text(std::string_view text) {
        // A failed ASSERT leaves this helper but not its caller. The test therefore asks
        // HasFatalFailure() after the steps that use it.
        ASSERT_TRUE(screen_.wait_for_text(text, 20s)) << text << "\n" << screen_.screen_text();
    }
    // Typed text reaches the composer, and is taken out again.
    void composer_types() {
        screen_.send("xyz");
        // The text must have arrived before it is erased, otherwise the empty composer below could
        // be the one from before the typing.
        ASSERT_TRUE(screen_.wait_until([&] { return composer() == "> xyz"; }, 20s)) << screen_.screen_text();
        screen_.send("\x7f\x7f\x7f");
        ASSERT_TRUE(screen_.wait_until([&] { return composer() == ">"; }, 20s)) << screen_.screen_text();
    }
    // A prompt, answered by the built-in agent: a user message to rewind to.
    void prompt() {
        // Text and Enter go in one write. The three waits then follow the turn: request sent,
        // answer shown, composer empty again and ready for the next command.
        screen_.send("fix bug\r");
        ASSERT_TRUE(wait_count("session/turn/enqueue", 1)) << screen_.screen_text();
        ASSERT_TRUE(screen_.wait_for_text("Done.", 20s)) << screen_.screen_text();
        ASSERT_TRUE(screen_.wait_until([&] { return composer() == ">"; }, 20s)) << screen_.screen_text();
    }

    // The log line of the late answer to `method`.
    bool late_answer_logged(std::string_view method) {
        // The method is part of the line looked for, so a late reply to some other request can't
        // satisfy the wait.
        const std::string line = "late reply dropped method=\"" + std::string(method) + "\"";
        return screen_.wait_until(
            [&] {
                // The log is opened and read afresh on each poll because the program is still
                // writing to it. A file that doesn't exist yet reads as empty text and is tried
                // again.
                std::ifstream in(session_.home() / "logs" / "qarv-rs.log");
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                return text.find(line) != std::string::npos;
            },
            20s);
    }

    // Two Ctrl+C half a second apart end the program through its exit sequence.
    void quit_with_two_ctrl_c() {
        screen_.send("\x03");
        // The two presses have to arrive as separate ones, with time for the first to be handled
        // before the second confirms it.
        std::this_thread::sleep_for(500ms);
        screen_.send("\x03");
        const auto status = screen_.wait_exit(20s);
        // No status means that the program was still running after 20 seconds, which is how a quit
        // held up by the open request would show.
        ASSERT_TRUE(status.has_value()) << screen_.screen_text();
        EXPECT_EQ(*status, 0);
        const auto& out = screen_.output();
        // Needed before the comparison that follows: npos is the largest value, so a missing leave
        // sequence would otherwise count as coming after the last enter.
        EXPECT_NE(out.rfind(kLeaveAlt), std::string::npos);
        EXPECT_GT(out.rfind(kLeaveAlt), out.rfind(kEnterAlt));
        EXPECT_TRUE(session_.sent("session/stop"));
        termios mode{};
        // Where the mode can be read, echo and line input must be on again; a program that left
        // raw mode behind would have both off.
        if (screen_.terminal_mode(mode)) {
            EXPECT_NE(mode.c_lflag & ECHO, 0u);
            EXPECT_NE(mode.c_lflag & ICANON, 0u);
        }
    }

private:
    // The time-out handed to the program comes from the same constant that kLateMs is measured
    // against, so the two have to be changed together. The large screen gives the pickers and
    // their messages room in one view.
    static qarv::test::QarvOptions options(const std::string& fixture_text) {
        return {.fixture = fixture_text,
                .env = {{"QARV_SCREEN_REQUEST_TIMEOUT_MS", std::to_string(kTimeoutMs)},
                        {"QARV_TYPING_GRACE_PERIOD_MS", "0"}},
                .cols = 110,
                .rows = 40};
    }

    // Declared before the reference below on purpose: members are initialised in this order, and
    // screen_ is taken from session_.
    QarvSession session_;
    qarv::test::PtyScreen& screen_;
};

// --- The table --------------------------------------------------------------

using Step = std::function<void(Held&)>;

// The steps run in the order of the fields, on one program: reach, the failure text, takes_keys,
// then the late answer, unchanged and again. Each step starts from the screen the previous one
// left, so a change in one may need a change in the next.
struct Row {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    // A function, so the JSON is built when the row's test runs and not when the table is made.
    std::function<Json()> replies;
    // Must be the method that the row's late_then_never rule names, because its late reply is
    // looked up in the log by this name.
    const char* method;
    // Opens the screen and sends the first request.
    Step reach;
    // What shows once it timed out ("" where the screen shows nothing).
    const char* failure;
    // A key the screen takes again, and what it does.
    Step takes_keys;
    // After the late answer came: the screen is as the time-out left it.
    Step unchanged;
    // Sends the request again (never answered).
    Step again;
};

// The row's name stands for it in the test's name and messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Both rows are awaited because the callers move through the list with blind key presses, which
// would go astray in a list that isn't drawn yet.
void open_project_picker(Held& run) {
    run.command("/remote-project", "qarvCode/projects/open");
    run.expect_text("Alpha");
    run.expect_text("Load more projects...");
}

void open_resume_picker(Held& run) {
    run.command("/resume", "session/list");
    run.expect_text("Second");
}

std::size_t reads_of(Held& run, const char* id) {
    std::size_t n = 0;
    // Counts reads of one session, since reads of other sessions in the list would spoil a plain
    // total. The comparison yields 0 or 1, and a request without an id doesn't match.
    for (const auto& p : run.session().sent_params("session/read")) n += p.value("sessionId", "") == id;
    return n;
}

// As in the helpers below, nth is the total since the program started: 1 for the first request and
// 2 for the repeat. The wait is for the request, not the preview, because the preview is what
// stays away.
void preview_second(Held& run, std::size_t nth) {
    open_resume_picker(run);
    run.screen().send("\x1b[B");
    ASSERT_TRUE(run.screen().wait_until([&] { return reads_of(run, "bbbbbbbb-2222") >= nth; }, 20s))
        << run.screen().screen_text();
}

void delete_second(Held& run, std::size_t nth) {
    open_resume_picker(run);
    run.screen().send("\x1b[B");
    // The preview proves that the Down key was handled and the second session is selected, so the
    // "d" that follows can't hit another one.
    run.expect_text("history of the second");
    run.screen().send("d");
    run.expect_text("Press d again to delete");
    // The first "d" merely asks for confirmation and the second sends the request. Waiting for the
    // prompt in between keeps the two from running together.
    run.screen().send("d");
    ASSERT_TRUE(run.wait_count("session/delete", nth)) << run.screen().screen_text();
    run.expect_text("Deleting...");
}

void open_rewind(Held& run, std::size_t nth) {
    run.command("/rewind", "session/rewind/read");
    ASSERT_TRUE(run.wait_count("session/rewind/read", nth)) << run.screen().screen_text();
}

void rewind_in_place(Held& run, std::size_t nth) {
    // Starts from the first stage, with the message selected. Enter leads to the choice of where
    // to rewind, and Enter there sends the request. The retry uses the same path, so the row's
    // takes_keys step has to return to this stage first.
    run.expect_text("Rewind to: fix bug");
    run.screen().send("\r");
    run.expect_text("Keep in current session");
    run.screen().send("\r");
    ASSERT_TRUE(run.wait_count("session/rewind", nth)) << run.screen().screen_text();
}

// Expects the settings list with max_turns selected. Enter opens its editor, Backspace removes the
// old 8, and "9" with Enter sends the write.
void save_max_turns(Held& run, std::size_t nth) {
    run.screen().send("\r");
    run.expect_text("WHERE IT'S SET");
    run.screen().send("\x7f");
    run.screen().send("9\r");
    ASSERT_TRUE(run.wait_count("config/write", nth)) << run.screen().screen_text();
}

// Runs a picker's command, then takes its second row.
void pick_second(Held& run, const std::string& command, std::string_view title, std::string_view method,
                 std::size_t nth) {
    // The awaited number is the larger of nth and one more than were already sent. On a retry with
    // one request recorded, that is max(2, 1 + 1) = 2.
    const std::size_t before = run.count(method);
    run.screen().send(command);
    ASSERT_TRUE(run.screen().wait_until([&] { return run.composer() == "/ " + command.substr(1); }, 20s))
        << run.screen().screen_text();
    run.screen().send("\r");
    // command() recognises a taken Enter by the missing request. Here the awaited request comes
    // only after a row is picked, so the picker's title is the sign instead.
    if (!run.screen().wait_for_text(title, 3s)) run.screen().send("\r");
    run.expect_text(title);
    // The second row is the one not in use: the fixture's runtime has m1 and "low" active, so this
    // picks m2 or "high".
    run.screen().send("\x1b[B");
    run.screen().send("\r");
    ASSERT_TRUE(run.wait_count(method, std::max(nth, before + 1))) << run.screen().screen_text();
}

void teleport(Held& run) {
    // The "&" becomes the composer's prompt, as the slash does for a command, so the line reads "&
    // fix it" once it has arrived.
    run.screen().send("&fix it");
    ASSERT_TRUE(run.screen().wait_until([&] { return run.composer() == "& fix it"; }, 20s)) << run.screen().screen_text();
    run.screen().send("\r");
    ASSERT_TRUE(run.wait_count("qarvCode/teleport/start", 1)) << run.screen().screen_text();
    // The running state is awaited because an Esc sent earlier would have no teleport to cancel.
    run.expect_text("Teleporting...");
}

// Most rows answer the leading requests at once and hold back just the one under test, so the
// time-out shown can come from no other request.
std::vector<Row> rows() {
    return {
        {"project_open",
         [] { return Json::array({late_then_never("qarvCode/projects/open", opened())}); },
         "qarvCode/projects/open",
         [](Held& run) { run.command("/remote-project", "qarvCode/projects/open"); },
         "qarvCode/projects/open timed out",
         [](Held& run) { run.composer_types(); },
         [](Held& run) { EXPECT_FALSE(run.shows("Search projects:")) << run.screen().screen_text(); },
         [](Held& run) { run.command("/remote-project", "qarvCode/projects/open"); }},
        {"project_select",
         [] {
             // Opening the picker must succeed here, since the selection is made inside it.
             return Json::array({answered("qarvCode/projects/open", opened()),
                                 late_then_never("qarvCode/projects/select", linked())});
         },
         "qarvCode/projects/select",
         [](Held& run) {
             open_project_picker(run);
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("qarvCode/projects/select", 1)) << run.screen().screen_text();
         },
         "qarvCode/projects/select timed out",
         [](Held& run) {
             // The search filters the list again.
             run.screen().send("zzz");
             // "zzz" matches no project, so Alpha disappearing shows that the keys reach the
             // search. Erasing it brings the list back for the retry.
             ASSERT_TRUE(run.screen().wait_until([&] { return !run.shows("Alpha"); }, 20s)) << run.screen().screen_text();
             run.screen().send("\x7f\x7f\x7f");
             run.expect_text("Alpha");
         },
         [](Held& run) {
             EXPECT_FALSE(run.shows("Linked this repository")) << run.screen().screen_text();
             // The picker must still be open: a late answer that was applied would have linked the
             // project instead.
             EXPECT_TRUE(run.shows("Search projects:")) << run.screen().screen_text();
         },
         [](Held& run) {
             // The search has the keys after the previous step. Tab moves to the list, so that
             // Home goes to a row and not to the start of the search text.
             run.screen().send("\t");
             run.screen().send("\x1b[H");  // Home: the first project
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("qarvCode/projects/select", 2)) << run.screen().screen_text();
         }},
        {"project_create",
         [] {
             return Json::array({answered("qarvCode/projects/open", opened()),
                                 late_then_never("qarvCode/projects/create", linked())});
         },
         "qarvCode/projects/create",
         [](Held& run) {
             open_project_picker(run);
             run.screen().send("\t");
             run.screen().send("\x1b[F");  // End: "Create new project"
             run.screen().send("\r");
             // The name offered comes from repoName in picker_view(), and its appearance shows
             // that the form is open.
             run.expect_text("Project name:   App");
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("qarvCode/projects/create", 1)) << run.screen().screen_text();
         },
         "qarvCode/projects/create timed out",
         [](Held& run) {
             // While the name is selected, typing would replace it: "s" alone would give "s" and
             // not "Apps".
             run.screen().send("\x1b[F");  // End: the name's text is no longer selected
             run.screen().send("s");
             run.expect_text("Project name:   Apps");
             run.screen().send("\x7f");
             // "Apps" contains "App", so finding "App" wouldn't prove that the letter is gone. The
             // wait is for "Apps" to vanish.
             ASSERT_TRUE(run.screen().wait_until([&] { return !run.shows("Apps"); }, 20s)) << run.screen().screen_text();
         },
         [](Held& run) {
             EXPECT_EQ(run.count("qarvCode/projects/select"), 0u) << "the late project is not selected";
             EXPECT_TRUE(run.shows("Project name:   App")) << run.screen().screen_text();
         },
         [](Held& run) {
             // The form stayed open with its name restored, so Enter alone repeats the request.
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("qarvCode/projects/create", 2)) << run.screen().screen_text();
         }},
        {"project_load_more",
         [] {
             // The late page brings in Gamma, which the first page lacks, so Gamma on the screen
             // would give away an applied late answer.
             return Json::array({answered("qarvCode/projects/open", opened()),
                                 late_then_never("qarvCode/projects/loadMore",
                                                 {{"view", picker_view(true)}, {"focusOptionId", "project:p5"}})});
         },
         "qarvCode/projects/loadMore",
         [](Held& run) {
             open_project_picker(run);
             // Alpha is the single project of the first page, which puts the "load more" row one
             // step below it.
             run.screen().send("\x1b[B");  // Down: "Load more projects..."
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("qarvCode/projects/loadMore", 1)) << run.screen().screen_text();
         },
         "qarvCode/projects/loadMore timed out",
         [](Held& run) {
             run.screen().send("/zzz");  // the search again, filtering
             ASSERT_TRUE(run.screen().wait_until([&] { return !run.shows("Alpha"); }, 20s)) << run.screen().screen_text();
             run.screen().send("\x7f\x7f\x7f");
             run.expect_text("Alpha");
         },
         [](Held& run) { EXPECT_FALSE(run.shows("Gamma")) << run.screen().screen_text(); },
         [](Held& run) {
             run.screen().send("\t");
             // The same row is reached from a fixed point, first Home and then Down, because the
             // search in between may have moved the selection.
             run.screen().send("\x1b[H");
             run.screen().send("\x1b[B");
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("qarvCode/projects/loadMore", 2)) << run.screen().screen_text();
         }},
        {"teleport_cancel",
         [] {
             // The reply already names the project, so teleport() gets from Enter to the start
             // request without a key for the picker.
             return Json::array({answered("qarvCode/projects/open",
                                          {{"pickerId", "P1"}, {"resolvedProjectId", "p1"}, {"view", picker_view(false)}}),
                                 answered("qarvCode/teleport/start", Json::object()),
                                 late_then_never("qarvCode/teleport/cancel", {{"cancelled", true}})});
         },
         "qarvCode/teleport/cancel",
         [](Held& run) {
             teleport(run);
             run.screen().send("\x1b");
             ASSERT_TRUE(run.wait_count("qarvCode/teleport/cancel", 1)) << run.screen().screen_text();
         },
         "",
         [](Held& run) {
             // Esc sends a cancel again once the first one timed out.
             for (int tries = 0; tries < 40 && run.count("qarvCode/teleport/cancel") < 2; ++tries) {
                 run.screen().send("\x1b");
                 run.screen().wait_until([&] { return run.count("qarvCode/teleport/cancel") >= 2; }, 500ms);
             }
             // The second, never answered cancel is sent here already, which leaves the row's last
             // step with nothing to do.
             ASSERT_EQ(run.count("qarvCode/teleport/cancel"), 2u) << run.screen().screen_text();
         },
         [](Held& run) {
             // The late reply says that the cancel worked. Had it been applied, the teleport would
             // be over, but it must still show as running.
             EXPECT_FALSE(run.shows("Teleport cancelled")) << run.screen().screen_text();
             EXPECT_TRUE(run.shows("Teleporting...")) << run.screen().screen_text();
         },
         [](Held&) {}},
        {"resume_delete",
         [] {
             // The preview has to load, because delete_second() waits for its text before it
             // presses "d".
             return Json::array({answered("session/list", two_sessions()),
                                 answered("session/read", history_state("bbbbbbbb-2222", "history of the second"),
                                          {{"/sessionId", "bbbbbbbb-2222"}}),
                                 late_then_never("session/delete", Json::object())});
         },
         "session/delete",
         [](Held& run) { delete_second(run, 1); },
         "",
         [](Held& run) {
             // The failure stays hidden while the picker is open, so the end of "Deleting..." is
             // the sign that the request timed out.
             ASSERT_TRUE(run.screen().wait_until([&] { return !run.shows("Deleting..."); }, 20s))
                 << run.screen().screen_text();
             run.screen().send("d");
             run.expect_text("Press d again to delete");
             run.screen().send("\x1b");  // the confirmation goes
             run.screen().send("\x1b");  // and the picker closes: the failure was kept behind it
             run.expect_text("Failed to delete session: session/delete timed out");
         },
         [](Held& run) { EXPECT_FALSE(run.shows("Deleted session")) << run.screen().screen_text(); },
         [](Held& run) { delete_second(run, 2); }},
        {"resume_preview",
         [] {
             // The late rule is tied to the second session. Reads of other sessions don't use up
             // its sequence, so the first read of this one is sure to get the late entry.
             return Json::array({answered("session/list", two_sessions()),
                                 late_then_never("session/read", history_state("bbbbbbbb-2222", "history of the second"),
                                                 {{"/sessionId", "bbbbbbbb-2222"}})});
         },
         "session/read",
         [](Held& run) { preview_second(run, 1); },
         "Failed to load session preview.",
         [](Held& run) { run.composer_types(); },
         [](Held& run) { EXPECT_FALSE(run.shows("history of the second")) << run.screen().screen_text(); },
         [](Held& run) { preview_second(run, 2); }},
        {"resume_resume",
         [] {
             // The history in the late reply has a text of its own, so it can't be confused with
             // what the running session shows.
             return Json::array({answered("session/list", two_sessions()),
                                 late_then_never("session/resume", history_state("aaaaaaaa-1111", "resumed history"))});
         },
         "session/resume",
         [](Held& run) {
             open_resume_picker(run);
             // Enter without an arrow key takes the row that is selected when the picker opens.
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("session/resume", 1)) << run.screen().screen_text();
         },
         "Failed to resume session.",
         [](Held& run) { run.composer_types(); },
         [](Held& run) {
             EXPECT_FALSE(run.shows("Resumed session")) << run.screen().screen_text();
             EXPECT_FALSE(run.shows("resumed history")) << run.screen().screen_text();
         },
         [](Held& run) {
             open_resume_picker(run);
             run.screen().send("\r");
             ASSERT_TRUE(run.wait_count("session/resume", 2)) << run.screen().screen_text();
         }},
        {"rewind_read",
         [] { return Json::array({late_then_never("session/rewind/read", {{"hasFileChanges", false}})}); },
         "session/rewind/read",
         [](Held& run) {
             // A fresh session has no user message, and the rewind needs one to go back to.
             run.prompt();
             open_rewind(run, 1);
         },
         "session/rewind/read timed out",
         [](Held& run) { run.composer_types(); },
         [](Held& run) { EXPECT_FALSE(run.shows("Rewind to:")) << run.screen().screen_text(); },
         [](Held& run) { open_rewind(run, 2); }},
        {"rewind",
         [] {
             // The reading step is answered at once, so the picker opens and the rewind itself is
             // the request that times out.
             return Json::array({answered("session/rewind/read", {{"hasFileChanges", false}}),
                                 late_then_never("session/rewind", history_state("aaaaaaaa-1111", "fix bug"))});
         },
         "session/rewind",
         [](Held& run) {
             run.prompt();
             open_rewind(run, 1);
             rewind_in_place(run, 1);
         },
         "session/rewind timed out",
         [](Held& run) {
             // Returning to the first stage also prepares the retry, which begins there.
             run.screen().send("\x1b");  // back to the first stage
             ASSERT_TRUE(run.screen().wait_until([&] { return !run.shows("Keep in current session"); }, 20s))
                 << run.screen().screen_text();
             run.expect_text("Edit message from here");
         },
         [](Held& run) {
             // The late answer would have carried out the rewind and closed the picker; both texts
             // show that it still stands at its first stage.
             EXPECT_TRUE(run.shows("Rewind to: fix bug")) << run.screen().screen_text();
             EXPECT_TRUE(run.shows("Edit message from here")) << run.screen().screen_text();
         },
         [](Held& run) { rewind_in_place(run, 2); }},
        {"settings_write",
         [] {
             return Json::array({answered("config/fields/read", settings_fields()),
                                 late_then_never("config/write", {{"runtime", {{"config", Json::object()}}}})});
         },
         "config/write",
         [](Held& run) {
             run.command("/config", "config/fields/read");
             // The marker in front of the name shows that this row is selected, so the Enter in
             // save_max_turns() opens the right setting.
             run.expect_text("\u25b8 max_turns");
             save_max_turns(run, 1);
         },
         "Failed to save /max_turns: config/write timed out",
         [](Held& run) {
             // Opening the editor and closing it again proves that keys work, and it leaves the
             // list as save_max_turns() expects to find it.
             run.screen().send("\r");
             run.expect_text("WHERE IT'S SET");
             run.screen().send("\x1b");
             ASSERT_TRUE(run.screen().wait_until([&] { return !run.shows("WHERE IT'S SET"); }, 20s))
                 << run.screen().screen_text();
         },
         [](Held& run) { EXPECT_EQ(run.count("config/fields/read"), 1u) << "a written setting reads the list again"; },
         [](Held& run) { save_max_turns(run, 2); }},
        {"model_write",
         [] {
             // The reload has a ready answer although it must not be asked for: the check that
             // follows counts such requests, and the late write must lead to none.
             return Json::array({late_then_never("config/write", Json::object()),
                                 answered("config/reload", {{"runtime", runtime()}})});
         },
         "config/write",
         [](Held& run) { pick_second(run, "/model", "Select Model", "config/write", 1); },
         "Failed to switch model: config/write timed out",
         [](Held& run) { run.composer_types(); },
         [](Held& run) { EXPECT_EQ(run.count("config/reload"), 0u) << "a landed write is followed by a reload"; },
         [](Held& run) { pick_second(run, "/model", "Select Model", "config/write", 2); }},
        {"thinking_reload",
         [] {
             // The write succeeds at once and the reload after it is held back. The retry goes
             // through both again, so the write's rule has to answer more than once.
             return Json::array({answered("config/write", Json::object()),
                                 late_then_never("config/reload", {{"runtime", runtime()}})});
         },
         "config/reload",
         [](Held& run) { pick_second(run, "/thinking", "Select Thinking Level", "config/reload", 1); },
         "Failed to apply: thinking high \u2014 config/reload timed out",
         [](Held& run) { run.composer_types(); },
         [](Held& run) { EXPECT_FALSE(run.shows("Configuration reloaded")) << run.screen().screen_text(); },
         [](Held& run) { pick_second(run, "/thinking", "Select Thinking Level", "config/reload", 2); }},
    };
}

class Unanswered : public ::testing::TestWithParam<Row> {};

TEST_P(Unanswered, TimesOutTakesKeysDropsTheLateAnswerAndQuitsOnTwoCtrlC) {
    const Row& row = GetParam();
    // A new program for each row, so neither the recorded requests nor the log carry anything over
    // from another test.
    Held run(fixture(row.replies()));
    ASSERT_TRUE(run.session().wait_started()) << run.screen().screen_text();

    row.reach(run);
    // A failed ASSERT inside a step ends that step alone. Going on would send keys to the wrong
    // screen and bury the first failure under later ones.
    if (HasFatalFailure()) return;
    if (*row.failure != '\0') run.expect_text(row.failure);
    row.takes_keys(run);
    if (HasFatalFailure()) return;
    // The log line tells that the answer has really come. Without it, the next step could pass
    // simply because it looked too early.
    ASSERT_TRUE(run.late_answer_logged(row.method)) << row.method;
    // Gives the program time to draw whatever the late answer might have caused, since the checks
    // that follow are mostly for things that must not appear.
    run.screen().pump(300ms);
    row.unchanged(run);

    row.again(run);
    // Makes sure that the second request is really open, as the quit is meant to be tested with an
    // answer still outstanding.
    if (HasFatalFailure()) return;
    run.quit_with_two_ctrl_c();
}

INSTANTIATE_TEST_SUITE_P(Screens, Unanswered, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel the app-server refuses leaves the teleport running: the next
// Ctrl+C asks again and arms the confirmation, the one after it quits.
TEST(UnansweredTeleport, TwoCtrlCQuitAfterARefusedCancel) {
    // The refusal is a cancel reply without "cancelled": true, in contrast to the reply of the
    // teleport_cancel row.
    Held run(fixture(Json::array({answered("qarvCode/projects/open",
                                          {{"pickerId", "P1"}, {"resolvedProjectId", "p1"}, {"view", picker_view(false)}}),
                                 answered("qarvCode/teleport/start", Json::object()),
                                 answered("qarvCode/teleport/cancel", Json::object())})));
    ASSERT_TRUE(run.session().wait_started()) << run.screen().screen_text();
    teleport(run);
    run.screen().send("\x1b");
    ASSERT_TRUE(run.wait_count("qarvCode/teleport/cancel", 1)) << run.screen().screen_text();
    // A refusal leaves the screen as it was, so there is no text to wait for and a fixed time has
    // to do.
    run.screen().pump(500ms);  // the refusal is applied
    EXPECT_TRUE(run.shows("Teleporting...")) << run.screen().screen_text();
    run.quit_with_two_ctrl_c();
    // Esc sent the first cancel and the first Ctrl+C the second. The last Ctrl+C must quit without
    // sending a third.
    EXPECT_EQ(run.count("qarvCode/teleport/cancel"), 2u);
}

}  // namespace
}  // namespace unanswered_e2e
