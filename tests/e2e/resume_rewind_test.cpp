// The resume picker and rewind end to end: the real qarv on a pseudo-terminal
// against qarv-replay, which answers the session list, previews, deletes,
// resumes and rewinds; the built-in agent serves its own session
// "aaaaaaaa-1111" and runs the turns.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using qarv::test::QarvSession;

// The fixed clock for these runs, in milliseconds. resume_env() hands it to the program and
// two_sessions() counts its timestamps back from it, so the ages on screen are the same on every
// run.
constexpr std::uint64_t kResumeNow = 1'800'000'000'000ULL;

// One finished user message is the whole history. Its text is what the tests search for on screen,
// so each session and each kind of reply needs a text of its own.
Json history_of(const std::string& id, const std::string& text) {
    return Json::array({{{"id", id + "-h"},
                         {"type", "message"},
                         {"role", "user"},
                         {"content", Json::array({{{"type", "text"}, {"text", text}}})},
                         {"generationStatus", "completed"}}});
}

// Read and resume replies share this shape. It carries only the "result" part; the caller merges
// it into a rule that already has the method and the match.
Json state_reply(const std::string& id, const std::string& text) {
    return {{"result",
             {{"state",
               {{"eventId", 1},
                {"session", {{"id", id}, {"title", "Session " + id}}},
                {"history", history_of(id, text)},
                {"childSessions", Json::array()}}}}}};
}

// `list`: the reply of "session/list" ("items" or an error).
std::string resume_fixture(const Json& list) {
    // The caller's object is merged in beside "method", so it must hold the whole outcome under
    // its own key, "result" or "error".
    Json listed = {{"method", "session/list"}};
    listed.update(list);
    auto read = [](const char* method, const char* id, const char* text) {
        // Two rules answer "session/read", so the method alone cannot pick one. The match on the
        // request's sessionId decides whose history comes back.
        Json rule = {{"method", method}, {"match", {{"/sessionId", id}}}};
        rule.update(state_reply(id, text));
        return rule;
    };
    Json replies = Json::array({
        listed,
        read("session/read", "aaaaaaaa-1111", "history of the first"),
        read("session/read", "bbbbbbbb-2222", "history of the second"),
        read("session/resume", "aaaaaaaa-1111", "resumed history of the first"),
        {{"method", "session/delete"}, {"result", Json::object()}},
    });
    // The agent's session id is the same as the first listed session's, so a turn can run in that
    // session after it has been resumed.
    return Json{{"version", 1}, {"agent", {{"sessionId", "aaaaaaaa-1111"}}}, {"replies", replies}}.dump();
}

Json two_sessions() {
    // The older session comes first in the reply on purpose: the tests press Down once to reach
    // "Second", so the picker's order must not be the reply's order. Only "First" has a cwd, which
    // the list test expects to see.
    return {{"result",
             {{"items",
               Json::array({{{"id", "bbbbbbbb-2222"}, {"title", "Second"}, {"updatedAt", kResumeNow - 7'200'000}},
                            {{"id", "aaaaaaaa-1111"},
                             {"title", "First"},
                             {"updatedAt", kResumeNow - 300'000},
                             {"cwd", "/work/project"}}})}}}};
}

QarvSession::Env resume_env() {
    return {{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", std::to_string(kResumeNow)}};
}

// Looks at the screen once and does not wait. A negative check with it means something only after
// a wait has shown that the screen reached the expected state.
bool shows(QarvSession& run, std::string_view text) { return run.screen().screen_text().find(text) != std::string::npos; }

// Enter is repeated only when no list request was seen within 3 s, because in an open picker Enter
// would select a session. The ASSERT ends this helper alone, not the test that called it.
void open_picker(QarvSession& run) {
    auto& screen = run.screen();
    screen.send("/resume");
    screen.pump(300ms);
    screen.send("\r");
    if (!screen.wait_until([&] { return run.sent("session/list"); }, 3s)) screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/list"); }, 15s)) << screen.screen_text();
}

TEST(ResumePickerE2e, ListPreviewDeleteAndResume) {
    QarvSession run(resume_fixture(two_sessions()), {}, resume_env());
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text();
    open_picker(run);
    EXPECT_EQ(run.sent_params("session/list")[0], Json({{"cwd", run.workspace().native()}}));
    // Ages follow from the fixed clock: 300'000 ms is 5 minutes and 7'200'000 ms is 2 hours. Ids
    // are cut to their first eight characters.
    for (const char* text : {"local", "/work/project", "5m ago      aaaaaaaa  First", "2h ago      bbbbbbbb  Second",
                             "↑↓/jk Navigate  Enter Select  d Delete  Esc Cancel"})
        EXPECT_TRUE(screen.wait_for_text(text)) << text << "\n" << screen.screen_text();

    screen.send("\x1b[B");  // Down
    ASSERT_TRUE(screen.wait_for_text("history of the second")) << screen.screen_text();
    const auto reads = run.sent_params("session/read");
    // Other previews may have been read before this one, so the last request is the one checked.
    // Comparing it as text also fails on an added field or a missing null "turns".
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().dump(), R"({"sessionId":"bbbbbbbb-2222","history":{"limit":200},"turns":null})");

    // The first d only asks for confirmation; the second sends the request. The message shows the
    // short id, while the request must carry the full one.
    screen.send("d");
    ASSERT_TRUE(screen.wait_for_text("Press d again to delete")) << screen.screen_text();
    screen.send("d");
    ASSERT_TRUE(screen.wait_for_text("Deleted session bbbbbbbb.")) << screen.screen_text();
    EXPECT_EQ(run.sent_params("session/delete").at(0).dump(), R"({"sessionId":"bbbbbbbb-2222"})");

    // No arrow key is needed: with the second session gone, the selection has to be on the
    // remaining one.
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Resumed session aaaaaaaa")) << screen.screen_text();
    const auto resumed = run.sent_params("session/resume");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0]["sessionId"], "aaaaaaaa-1111");
    EXPECT_EQ(resumed[0]["historyLimit"], 200);
    // The preview text "history of the first" is a part of this one, so the longer text is
    // searched for: only the resume reply contains it.
    EXPECT_TRUE(shows(run, "resumed history of the first"));

    screen.send("hello there\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/turn/enqueue"); }, 15s)) << screen.screen_text();
    EXPECT_EQ(run.sent_params("session/turn/enqueue")[0]["sessionId"], "aaaaaaaa-1111");
}

// Each block has its own session, destroyed before the next starts. They cover leaving the picker
// with Esc, a successful reply without items, and an error reply, which must give different
// messages.
TEST(ResumePickerE2e, CancelEmptyAndFailedLists) {
    {
        QarvSession run(resume_fixture(two_sessions()), {}, resume_env());
        ASSERT_TRUE(run.wait_started()) << run.screen().screen_text();
        run.screen().send("before the picker\r");
        ASSERT_TRUE(run.screen().wait_until([&] { return run.prompt_sent(); }, 15s));
        open_picker(run);
        // The current session is selected without a preview; Down previews the other.
        run.screen().send("\x1b[B");
        ASSERT_TRUE(run.screen().wait_for_text("history of the second")) << run.screen().screen_text();
        // The preview takes the place of the conversation while the picker is open. After Esc the
        // conversation must be back and the preview gone.
        EXPECT_FALSE(shows(run, "before the picker"));
        run.screen().send("\x1b");
        ASSERT_TRUE(run.screen().wait_for_text("Resume cancelled.")) << run.screen().screen_text();
        EXPECT_TRUE(shows(run, "before the picker"));
        EXPECT_FALSE(shows(run, "history of the second"));
    }
    {
        QarvSession run(resume_fixture({{"result", {{"items", Json::array()}}}}), {}, resume_env());
        ASSERT_TRUE(run.wait_started());
        open_picker(run);
        EXPECT_TRUE(run.screen().wait_for_text("No sessions found for this directory.")) << run.screen().screen_text();
    }
    {
        QarvSession run(resume_fixture({{"error", {{"code", -32000}, {"message", "no"}}}}), {}, resume_env());
        ASSERT_TRUE(run.wait_started());
        open_picker(run);
        EXPECT_TRUE(run.screen().wait_for_text("Failed to list sessions: session/list failed"))
            << run.screen().screen_text();
    }
}

// With a prompt and --resume on the command line, the picker comes up first and the prompt waits.
// Enter resumes the session and sends the prompt there; Esc drops it.
TEST(ResumePickerE2e, StartupPickerHoldsTheFirstPrompt) {
    {
        QarvSession run(resume_fixture(two_sessions()), {}, resume_env(), 100, 30, {"fix it", "--resume"});
        auto& screen = run.screen();
        ASSERT_TRUE(screen.wait_for_text("5m ago      aaaaaaaa  First", 20s)) << screen.screen_text();
        ASSERT_TRUE(screen.wait_for_text("history of the first")) << screen.screen_text();
        // Checked after the preview is visible, when startup has got far enough for a prompt that
        // was not held to show up.
        EXPECT_FALSE(run.prompt_sent());
        screen.send("\r");
        ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/turn/enqueue"); }, 15s)) << screen.screen_text();
        const auto sent = run.sent_params("session/turn/enqueue");
        EXPECT_EQ(sent[0]["sessionId"], "aaaaaaaa-1111");
        EXPECT_NE(sent[0].dump().find("fix it"), std::string::npos) << sent[0].dump();
    }
    {
        QarvSession run(resume_fixture(two_sessions()), {}, resume_env(), 100, 30, {"fix it", "--resume"});
        auto& screen = run.screen();
        ASSERT_TRUE(screen.wait_for_text("history of the first", 20s)) << screen.screen_text();
        screen.send("\x1b");
        ASSERT_TRUE(screen.wait_for_text("Resume cancelled.")) << screen.screen_text();
        // A request that must not come cannot be waited for, so the program gets 1.5 s in which a
        // wrongly released prompt would be recorded.
        screen.pump(1500ms);
        EXPECT_FALSE(run.prompt_sent());
    }
}

// The 800 ms delay leaves time to press Enter again while the rewind is unanswered. The restore
// errors mix a string with a number; the test looks for the string only.
std::string rewind_fixture() {
    const Json forked = {{"eventId", 9},
                         {"session", {{"id", "ffffffff-9999"}}},
                         {"history", Json::array()},
                         {"childSessions", Json::array()}};
    Json replies = Json::array({
        {{"method", "session/rewind/read"}, {"result", {{"hasFileChanges", true}}}},
        {{"method", "session/rewind"},
         {"delayMs", 800},
         {"result", {{"state", forked}, {"message", "fix bug"}, {"restoreErrors", Json::array({"src/a.c: locked", 7})}}}},
    });
    return Json{{"version", 1}, {"agent", {{"sessionId", "aaaaaaaa-1111"}}}, {"replies", replies}}.dump();
}

TEST(RewindE2e, EditRestoreAndFork) {
    QarvSession run(rewind_fixture(), {}, resume_env());
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.screen_text();
    screen.send("fix bug\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/turn/enqueue"); }, 15s));
    // This id is not in the fixture, so it is taken from the recorded request. Both rewind
    // requests must name the same entry.
    const std::string entry = run.sent_params("session/turn/enqueue")[0]["entries"][0]["entryId"].get<std::string>();
    // The turn has finished when the composer is back to its prompt glyph.
    ASSERT_TRUE(screen.wait_until([&] { return run.composer_row().starts_with(">"); }, 20s)) << screen.screen_text();
    screen.pump(500ms);

    // /rewind opens the dialog; q closes it.
    screen.send("/rewind");
    screen.pump(300ms);
    screen.send("\r");
    if (!screen.wait_until([&] { return run.sent("session/rewind/read"); }, 3s)) screen.send("\r");
    ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/rewind/read"); }, 15s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Rewind to: fix bug")) << screen.screen_text();
    EXPECT_TRUE(screen.wait_for_text("› 1. Edit & restore files to this point")) << screen.screen_text();
    EXPECT_EQ(run.sent_params("session/rewind/read").at(0), Json({{"sessionId", "aaaaaaaa-1111"}, {"entryId", entry}}));
    screen.send("q");
    // The dialog must be gone first, so that the Esc presses below reach the composer and not the
    // dialog.
    ASSERT_TRUE(screen.wait_until([&] { return !shows(run, "Rewind to: fix bug"); })) << screen.screen_text();

    // Esc twice on the empty composer opens it again. A loaded machine may
    // hold one press back past the 200 ms window, so a few tries.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        screen.send("\x1b");
        std::this_thread::sleep_for(60ms);
        screen.send("\x1b");
        // The /rewind above already made one read request, so the second one proves that the
        // dialog opened again.
        opened = screen.wait_until([&] { return run.sent_params("session/rewind/read").size() >= 2; }, 2s);
    }
    ASSERT_TRUE(opened) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("› 1. Edit & restore files to this point")) << screen.screen_text();

    // Enter takes the first option, restoring files, and leads to a second choice, where 2 is the
    // fork. The request shows both as restoreFiles true and inplace false.
    screen.send("\r");
    ASSERT_TRUE(screen.wait_for_text("Fork to a new session")) << screen.screen_text();
    screen.send("2");
    screen.send("\r");  // during the slow reply: nothing more is sent
    ASSERT_TRUE(screen.wait_for_text("Forked to a new session.")) << screen.screen_text();
    const auto rewinds = run.sent_params("session/rewind");
    // Exactly one request proves that the extra Enter did not start a second rewind.
    ASSERT_EQ(rewinds.size(), 1u);
    EXPECT_EQ(rewinds[0].dump(), R"({"sessionId":"aaaaaaaa-1111","entryId":")" + entry +
                                     R"(","restoreFiles":true,"inplace":false})");
    EXPECT_TRUE(screen.wait_for_text("src/a.c: locked")) << screen.screen_text();
    EXPECT_TRUE(shows(run, "✓ Forked to a new session.")) << screen.screen_text();
    // The restore-error toast covers the line's end.
    EXPECT_TRUE(shows(run, "session: aaaaaaaa (before rewind) → f")) << screen.screen_text();
    EXPECT_FALSE(shows(run, "ffffffff-9999")) << screen.screen_text();
    // The rewound prompt is back in the composer for editing, as the first option's "Edit"
    // promises.
    EXPECT_TRUE(screen.wait_until([&] { return run.composer_row().starts_with("> fix bug"); })) << screen.screen_text();
}

}  // namespace
