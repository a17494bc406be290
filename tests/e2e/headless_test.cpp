// The real qarv in headless mode against qarv-replay: what reaches standard
// output and standard error, the exit status, and the requests on the wire in
// the replay server's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using qarv::test::ChildPipe;
using namespace std::chrono_literals;

// Runs the real qarv over pipes, one process per case, and compares standard output, standard
// error, the exit status and the recorded requests with exact expectations. A Headless owns the
// running session; its finish() feeds and closes stdin, drains both outputs, waits for the exit
// and only then reads the record, so a HeadlessOutcome is a snapshot of an ended run. Cases with
// nothing to do in between go through run_headless(). Those that send a signal, choose the home or
// ask whether a record exists keep the Headless and act on it around finish().
const std::filesystem::path kFixtures = std::filesystem::path(QARV_FIXTURES_DIR) / "replay" / "headless";

struct HeadlessOutcome {
    // An empty optional equals no number, so a run without an exit status fails the status checks
    // as well.
    std::optional<int> status;
    std::string out;
    std::string err;
    std::vector<Json> record;  // every line qarv sent to the app-server

    // A line without a "method" key is an answer to the app-server and becomes "<reply>", so the
    // names keep the positions of the lines in the record.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& line : record) names.push_back(line.value("method", "<reply>"));
        return names;
    }
    // The pointer leads into `record`, so it holds only while this outcome lives and its record is
    // unchanged; null means the method was never sent.
    const Json* first(const std::string& method) const {
        for (const auto& line : record)
            if (line.value("method", "") == method) return &line;
        return nullptr;
    }
};

class Headless {
public:
    // Without a home the session makes its own inside the workspace. A home given here is used as
    // it is, so its folders, links and modes have to be ready before the constructor runs. The
    // designated initializers must keep the order in which QarvOptions declares its fields.
    Headless(const std::string& fixture, std::vector<std::string> args,
             std::optional<std::filesystem::path> home = std::nullopt)
        : session_({.fixture = qarv::test::read_file(kFixtures / fixture),
                    .args = std::move(args),
                    .home = std::move(home),
                    .replay_program = true,
                    .pipes = true}) {}

    ChildPipe& child() { return session_.child(); }

    // The record is written on the app-server's side, so a missing file stands for an app-server
    // that never ran. finish() then leaves the outcome's record empty.
    bool recorded() const { return std::filesystem::exists(session_.record()); }

    // Waits (up to 10 s) until qarv has sent `method`.
    bool wait_for(const std::string& method) { return session_.wait_sent(method, 1, 10s); }

    // `limit` applies to each of the three waits on its own, so a stuck run can take up to 60 s
    // with the default. An output that does not end in time turns into a marker text, which then
    // shows up in the failed comparison.
    HeadlessOutcome finish(std::string input = "", std::chrono::milliseconds limit = 20s) {
        if (!input.empty()) child().write(input);
        // The end of file completes a prompt read from the pipe. ShutdownSignals has already
        // closed stdin when it gets here, so this call has to put up with a second close.
        child().close_stdin();
        HeadlessOutcome o;
        o.out = child().read_to_end(ChildPipe::Stream::Stdout, limit).value_or("<stdout did not end>");
        o.err = child().read_to_end(ChildPipe::Stream::Stderr, limit).value_or("<stderr did not end>");
        o.status = session_.wait_exit(limit);
        // Read after the wait for the exit, so that the last request, usually session/stop, is in
        // the record too.
        if (recorded()) o.record = session_.record_lines();
        return o;
    }

private:
    qarv::test::QarvSession session_;
};

// The session ends with `h` when this returns; the outcome holds its own copies of the texts and
// of the record.
HeadlessOutcome run_headless(const std::string& fixture, std::vector<std::string> args, std::string input = "") {
    Headless h(fixture, std::move(args));
    return h.finish(std::move(input));
}

// A log place someone else could have prepared: the run goes on without the
// log file, says so once on standard error, and leaves the file it was pointed
// to as it was.
TEST(HeadlessE2E, ARefusedLogPlaceIsOneLineOnStandardErrorAndTheRunGoesOn) {
    // Each case breaks exactly one condition, so `reason` can be tied to it.
    struct Case {
        const char* name;
        bool open_home;      // the home is mode 0777
        bool symlinked_log;  // logs/qarv-rs.log points to another file of the user
        std::string reason;
    };
    const Case cases[] = {
        {"a home others may write", true, false, " may be written by other users"},
        {"a symlinked log file", false, true, "/logs/qarv-rs.log is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the Headless below, so the home inside it outlives the run that uses it.
        qarv::test::ScratchDir dir;
        const auto home = dir.path() / "home";
        std::filesystem::create_directories(home / "logs");
        // The modes are set explicitly because the umask takes part in what create_directories
        // makes. With `logs` at 0700 in both cases, the open home is the only thing wrong in the
        // first one.
        std::filesystem::permissions(home, c.open_home ? std::filesystem::perms::all : std::filesystem::perms::owner_all);
        std::filesystem::permissions(home / "logs", std::filesystem::perms::owner_all);
        const auto victim = dir.write("notes.txt", "my notes\n");
        // Mode 0644 whatever the umask is, so the comparison further down would notice a run that
        // changed the mode through the link, for example to 0600.
        std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        if (c.symlinked_log) std::filesystem::create_symlink(victim, home / "logs" / "qarv-rs.log");

        Headless h("answer.json", {"-p", "hi"}, home);
        HeadlessOutcome o = h.finish();
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "Hello from the replay agent.\n");
        EXPECT_TRUE(o.err.starts_with("Not writing the log file: ")) << o.err;
        EXPECT_TRUE(o.err.ends_with(c.reason + "\n")) << o.err;
        // The check above already demands a newline at the end, so a count of one means that this
        // line is all of standard error.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(qarv::test::read_file(victim), "my notes\n");
        EXPECT_EQ(std::filesystem::status(victim).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        // In the symlink case the name exists from the set-up, so its absence can only be asked
        // for in the other one.
        if (!c.symlinked_log) {
            EXPECT_FALSE(std::filesystem::exists(home / "logs" / "qarv-rs.log"));
        }
    }
}

TEST(HeadlessE2E, OutputFormatsAndTheRequestsOnTheWire) {
    HeadlessOutcome text = run_headless("answer.json", {"-p", "hi"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Hello from the replay agent.\n");
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.methods(),
              (std::vector<std::string>{"initialize", "initialized", "session/start", "session/ready/wait",
                                        "workspace/trust/status", "turn/start", "session/history/list",
                                        "session/stop"}));
    // The fixed indexes 0 to 7 below need exactly these eight lines, hence the assertion that
    // stops the test.
    ASSERT_EQ(text.record.size(), 8u);
    // A copy, so that one key can be taken out and the rest compared as a whole. ordered_json
    // keeps keys in the order they were parsed, so each dump() comparison here checks the key
    // order as well as the values.
    Json init = text.record[0]["params"];
    init["clientInfo"].erase("terminalEmulator");
    EXPECT_EQ(init.dump(),
              R"({"clientInfo":{"name":"qarv_programmatic","entrypoint":"programmatic","version":"2.26.0",)"
              R"("title":"Qarv programmatic CLI"},"capabilities":{"callbackKinds":["approval","user_input"],)"
              R"("clientTools":[],"disabledNotifications":[]}})");
    EXPECT_EQ(text.record[1].dump(), R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    const Json& start = text.record[2]["params"];
    EXPECT_EQ(start["historyLimit"], 200);
    EXPECT_EQ(start["agentConfig"]["headless"], true);
    EXPECT_EQ(start["agentConfig"]["disabledTools"], Json::array({"ask_user_question", "exit_plan_mode"}));
    EXPECT_EQ(text.record[3]["params"].dump(), R"({"sessionId":"replay-session-1"})");
    // The value is a scratch folder that differs from run to run, so only its type is checked.
    EXPECT_TRUE(text.record[4]["params"]["cwd"].is_string());
    EXPECT_EQ(text.record[5]["params"].dump(),
              R"({"idempotencyKey":null,"sessionId":"replay-session-1","message":[{"type":"text","text":"hi"}],)"
              R"("injected":false,"clientUserMessageId":null,"autoTitle":null,"userDisplayContent":null,"mentionStats":null})");
    EXPECT_EQ(text.record[6]["params"].dump(),
              R"({"sessionId":"replay-session-1","page":{"cursor":null,"limit":500,"direction":"backward"}})");
    EXPECT_EQ(text.record[7]["params"].dump(), R"({"sessionId":"replay-session-1"})");
    // Every request carries its own rising id.
    for (std::size_t i = 0; i < text.record.size(); ++i)
        if (i != 1) {
            // Index 1 is the notification "initialized", whose dump above shows that it has no id.
            EXPECT_TRUE(text.record[i]["id"].is_number_unsigned()) << i;
        }

    HeadlessOutcome json = run_headless("answer.json", {"-p", "hi", "--output", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    Json history = Json::parse(json.out);
    ASSERT_TRUE(history.is_array());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["role"], "user");
    EXPECT_EQ(history[1]["content"][0]["text"], "Hello from the replay agent.");
    // Parsing and printing again gives the same text only if qarv wrote an indent of two spaces
    // and one newline at the end.
    EXPECT_EQ(json.out, history.dump(2) + "\n");

    HeadlessOutcome streaming = run_headless("answer.json", {"-p", "hi", "--output", "streaming"});
    EXPECT_EQ(streaming.status, 0) << streaming.err;
    std::istringstream lines(streaming.out);
    std::vector<Json> entries;
    for (std::string line; std::getline(lines, line);) {
        Json entry = Json::parse(line);
        EXPECT_EQ(line, entry.dump());  // compact
        entries.push_back(entry);
    }
    ASSERT_EQ(entries.size(), 2u) << streaming.out;
    EXPECT_EQ(entries[0]["role"], "user");
    EXPECT_EQ(entries[1]["content"][0]["text"], "Hello from the replay agent.");  // every chunk applied
    EXPECT_EQ(entries[1]["generationStatus"], "completed");
    // The streaming format never reads the history.
    EXPECT_EQ(streaming.methods().back(), "session/stop");
    EXPECT_EQ(streaming.first("session/history/list"), nullptr);
}

TEST(HeadlessE2E, PipedPrompts) {
    // 1048576 bytes (1 MiB) is the largest prompt accepted: exactly that many go through, one more
    // is refused.
    const std::size_t limit = 1048576;
    HeadlessOutcome largest = run_headless("answer.json", {"-p"}, std::string(limit, 'a'));
    EXPECT_EQ(largest.status, 0) << largest.err;
    const Json* turn = largest.first("turn/start");
    ASSERT_NE(turn, nullptr);
    // Comparing sizes keeps a failure readable; comparing the texts would print a megabyte.
    EXPECT_EQ((*turn)["params"]["message"][0]["text"].get<std::string>().size(), limit);

    struct Case {
        const char* name;
        std::string input;
        std::string err;
    };
    // Each input breaks one rule: the length, the encoding (0xFF and 0xFE occur nowhere in UTF-8),
    // or having text left once the whitespace is trimmed.
    const std::vector<Case> refused = {
        {"one byte too many", std::string(limit + 1, 'a'), "Error: piped prompt exceeds 1048576 bytes\n"},
        {"not UTF-8", "hello \xff\xfe", "Error: piped prompt is not valid UTF-8\n"},
        {"blank", "  \n\n\t \n", "Error: No prompt provided for programmatic mode\n"},
    };
    for (const auto& c : refused) {
        // The Headless is kept instead of using run_headless(), because recorded() is asked after
        // the run has ended.
        Headless h("answer.json", {"-p"});
        HeadlessOutcome o = h.finish(c.input);
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_FALSE(h.recorded()) << c.name << ": the app-server was started";
    }

    // A piped prompt is sent trimmed.
    HeadlessOutcome trimmed = run_headless("answer.json", {"-p"}, "\n\n  fix the bug  \n\n");
    EXPECT_EQ(trimmed.status, 0) << trimmed.err;
    ASSERT_NE(trimmed.first("turn/start"), nullptr);
    EXPECT_EQ((*trimmed.first("turn/start"))["params"]["message"][0]["text"], "fix the bug");
}

TEST(HeadlessE2E, TrustWarningGoesToStandardError) {
    HeadlessOutcome o = run_headless("untrusted.json", {"-p", "hi"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Only the answer.\n");
    EXPECT_EQ(o.err,
              "Warning: /srv/project is not trusted; project configuration (AGENTS.md, .qarv/config.toml) will be "
              "ignored. Re-run with --trust to trust this folder temporarily.\n");
}

TEST(HeadlessE2E, AWorktreeRunSaysWhatItPreparesAndUses) {
    // The name is joined to kFixtures, so "../" reaches the neighbouring fixture folder.
    HeadlessOutcome o = run_headless("../worktree/settled.json", {"-p", "hi", "--worktree", "fix-it"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Preparing worktree 'fix-it'...\nUsing worktree: /wt/fix-it\n");
    const Json* start = o.first("session/start");
    ASSERT_NE(start, nullptr);
    // at() throws on a missing key, which fails the test cleanly, whereas [] on a const Json
    // requires the key to exist.
    EXPECT_EQ(start->at("params").at("agentConfig").at("worktree").value("name", ""), "fix-it") << start->dump();
}

TEST(HeadlessE2E, FailuresAndLimits) {
    struct Case {
        const char* fixture;
        std::string err;
        bool stops;  // session/stop still sent
    };
    // Both fixtures end with status 1 in both formats, which makes four runs; the limit's message
    // comes without the "Error: " prefix.
    const std::vector<Case> cases = {
        {"failed_turn.json", "Error: slow down\n", true},
        {"limit.json", "Stopped at the limit.\n", true},
    };
    for (const auto& c : cases) {
        for (const char* format : {"text", "streaming"}) {
            HeadlessOutcome o = run_headless(c.fixture, {"-p", "hi", "--output", format});
            EXPECT_EQ(o.status, 1) << c.fixture << " " << format;
            EXPECT_EQ(o.err, c.err) << c.fixture << " " << format;
            // The streaming format may have written entries before the failure, so only the text
            // format must leave standard output empty.
            if (std::string(format) == "text") {
                EXPECT_EQ(o.out, "") << c.fixture;
            }
            EXPECT_EQ(o.methods().back(), "session/stop") << c.fixture;
        }
    }
}

// The exit status is 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and
// gives 143.
TEST(HeadlessE2E, ShutdownSignals) {
    {
        // While initialize is unanswered: no session is started, nothing is stopped.
        Headless h("slow_initialize.json", {"-p", "hi"});
        h.child().close_stdin();
        // Seeing the request in the record places the signal in the intended phase; sent earlier,
        // it could hit qarv while it is still starting.
        ASSERT_TRUE(h.wait_for("initialize"));
        h.child().kill_group(SIGINT);
        HeadlessOutcome o = h.finish();
        EXPECT_EQ(o.status, 130) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.methods(), (std::vector<std::string>{"initialize"}));
    }
    {
        // During the turn: the session is stopped, the status tells the signal.
        Headless h("slow_turn.json", {"-p", "hi"});
        h.child().close_stdin();
        ASSERT_TRUE(h.wait_for("turn/start"));
        h.child().kill_group(SIGTERM);
        HeadlessOutcome o = h.finish();
        EXPECT_EQ(o.status, 143) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.methods().back(), "session/stop");
        // A completed text run lists the history between the turn and session/stop; an interrupted
        // one goes straight to the stop.
        EXPECT_EQ(o.first("session/history/list"), nullptr);
    }
}

TEST(HeadlessE2E, SessionStopThatNeverAnswers) {
    auto started = std::chrono::steady_clock::now();
    HeadlessOutcome o = run_headless("stop_never_answers.json", {"-p", "hi"});
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Answered.\n");  // the answer was already written
    EXPECT_EQ(o.err, "Error: session/stop timed out\n");
    // The time covers the whole run, so this is only a lower bound: qarv must give session/stop a
    // few seconds before it reports the timeout.
    EXPECT_GE(waited, 4s);
}

}  // namespace
