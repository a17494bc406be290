// Teleport end to end: the real qarv on a pseudo-terminal against qarv-replay,
// which resolves the project, plays the teleport's progress events under the
// operation id qarv chose, and records every request.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

Json teleport_picker_view() {
    return {{"context", {{"repoUrl", "https://code.example.com/team/app.git"}, {"repoName", "app"}}},
            {"state",
             {{"projects", Json::array({{{"projectId", "p1"},
                                         {"name", "Alpha"},
                                         {"repositories", {{{"repoUrl", "https://code.example.com/team/app"}}}}}})}}},
            {"git", {{"branch", "main"}}}};
}

// An event of the operation the request named.
Json teleport_event(Json body) {
    body["operationId"] = "";
    return {{"type", "notify"},
            {"method", "qarvCode/teleport/event"},
            {"params", {{"event", std::move(body)}}},
            {"fromRequest", {{"/event/operationId", "/operationId"}}}};
}

// Each prompt picks its own road: "fix the bug" (progress, push, complete),
// none ("/teleport": the list, then cancels), "stale" (recovery) and "switch"
// (the session changes).
std::string teleport_fixture() {
    const Json resolved = {{"pickerId", "P1"}, {"resolvedProjectId", "p1"}, {"view", teleport_picker_view()}};
    auto open_for = [&](Json prompt, Json result) {
        return Json{{"method", "qarvCode/projects/open"}, {"match", {{"/prompt", std::move(prompt)}}}, {"result", result}};
    };
    auto start_for = [](Json prompt) {
        return Json{{"method", "qarvCode/teleport/start"}, {"match", {{"/prompt", std::move(prompt)}}}};
    };
    Json fix = start_for("fix the bug");
    fix["result"] = Json::object();
    Json other_id = teleport_event({{"kind", "pushing"}});
    other_id.erase("fromRequest");
    other_id["params"]["event"]["operationId"] = "rs-0";
    fix["then"] = Json::array({teleport_event({{"kind", "checking_git"}}), other_id,
                               teleport_event({{"kind", "push_required"}, {"unpushedCount", 2}})});
    Json plain = start_for(nullptr);
    plain["result"] = Json::object();
    Json stale = start_for("stale");
    stale["error"] = {{"code", "saved_project_stale"}, {"message", "stale"}};
    Json cleared = start_for("switch");
    cleared["result"] = Json::object();
    cleared["then"] = Json::array({{{"type", "notify"},
                                    {"method", "session/contextCleared"},
                                    {"params",
                                     {{"sessionId", "S"},
                                      {"state", {{"eventId", 1}, {"session", {{"id", "S2"}}}, {"childSessions", Json::array()}}}}}}});
    Json replies = Json::array({
        open_for("fix the bug", resolved),
        open_for(nullptr, {{"pickerId", "P1"}, {"view", teleport_picker_view()}}),
        open_for("stale", resolved),
        open_for("switch", resolved),
        {{"method", "qarvCode/projects/select"},
         {"result", {{"view", teleport_picker_view()}, {"project", {{"projectId", "p1"}, {"name", "Alpha"}}}}}},
        fix,
        plain,
        stale,
        cleared,
        {{"method", "qarvCode/teleport/push/respond"},
         {"result", Json::object()},
         {"then", Json::array({teleport_event({{"kind", "complete"}, {"url", "https://code.example.com/s/1"}})})}},
        {{"method", "qarvCode/teleport/cancel"}, {"sequence", {{{"result", {{"cancelled", "yes"}}}}, {{"result", {{"cancelled", true}}}}}}},
        {{"method", "qarvCode/projects/recover"}, {"result", {{"recovered", true}, {"view", teleport_picker_view()}}}},
        {{"method", "qarvCode/projects/cancel"}, {"result", Json::object()}},
    });
    return Json{{"version", 1}, {"agent", {{"sessionId", "S"}}}, {"replies", replies}}.dump();
}

// qarv against the teleport fixture, with what the test reads of it.
class TeleportRun {
public:
    TeleportRun() : session_(teleport_fixture(), {}, {{"QARV_TYPING_GRACE_PERIOD_MS", "0"}}, 110, 40) {}

    qarv::test::QarvSession& session() { return session_; }
    qarv::test::PtyScreen& screen() { return session_.screen(); }
    std::vector<Json> sent(const std::string& method) const { return session_.sent_params(method); }
    bool wait_sent(const std::string& method, std::size_t count) {
        return screen().wait_until([&] { return sent(method).size() >= count; }, 15s);
    }
    std::string dump(const std::string& method, std::size_t i) const {
        auto all = sent(method);
        return i < all.size() ? all[i].dump() : "(not sent)";
    }
    bool shows(std::string_view text) { return screen().screen_text().find(text) != std::string::npos; }
    // Types a line and submits it; an Enter the completion popup takes is sent again.
    void submit(const std::string& line, const std::string& method, std::size_t nth) {
        screen().send(line);
        screen().pump(300ms);
        screen().send("\r");
        if (!screen().wait_until([&] { return sent(method).size() >= nth; }, 3s)) screen().send("\r");
        ASSERT_TRUE(wait_sent(method, nth)) << line << "\n" << screen().screen_text();
    }
    // Presses Esc until the `nth` cancel is recorded: a second Esc sends one only
    // once the reply to the first was applied.
    void cancel(std::size_t nth) {
        for (int tries = 0; tries < 15 && sent("qarvCode/teleport/cancel").size() < nth; ++tries) {
            screen().send("\x1b");
            screen().wait_until([&] { return sent("qarvCode/teleport/cancel").size() >= nth; }, 1s);
        }
        ASSERT_EQ(sent("qarvCode/teleport/cancel").size(), nth) << screen().screen_text();
    }

private:
    qarv::test::QarvSession session_;
};

std::string operation_id_of(const Json& params) { return params.value("operationId", std::string()); }

TEST(TeleportE2e, PushCompleteCancelRecoverAndSessionChange) {
    TeleportRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.session().wait_started()) << screen.screen_text();

    // 1. A teleport line: the prompt shows, the project resolves, no panel opens.
    run.submit("&fix the bug", "qarvCode/projects/open", 1);
    EXPECT_EQ(run.dump("qarvCode/projects/open", 0), R"({"sessionId":"S","purpose":"teleport","prompt":"fix the bug"})");
    EXPECT_TRUE(screen.wait_for_text("& fix the bug")) << screen.screen_text();
    ASSERT_TRUE(run.wait_sent("qarvCode/teleport/start", 1)) << screen.screen_text();
    const Json start = run.sent("qarvCode/teleport/start")[0];
    const std::string id = operation_id_of(start);
    EXPECT_TRUE(std::regex_match(id, std::regex("^rs-[0-9a-f]+$"))) << id;
    EXPECT_EQ(start.dump(), R"({"sessionId":"S","operationId":")" + id +
                                R"(","pickerId":"P1","prompt":"fix the bug","projectId":"p1"})");

    // 2. Progress under this id; the event of another id changes nothing; the push question.
    ASSERT_TRUE(screen.wait_for_text("You have 2 unpushed commits. Push to continue?")) << screen.screen_text();
    for (const char* text : {"Preparing workspace...", "› 1. Push and continue", "  2. Cancel"})
        EXPECT_TRUE(run.shows(text)) << text << "\n" << screen.screen_text();
    EXPECT_FALSE(run.shows("Syncing with remote...")) << screen.screen_text();
    EXPECT_FALSE(run.shows("Search projects:")) << "no panel opened\n" << screen.screen_text();

    // 3. After the input grace "1" approves; the completion follows.
    std::this_thread::sleep_for(700ms);
    screen.send("1");
    ASSERT_TRUE(run.wait_sent("qarvCode/teleport/push/respond", 1)) << screen.screen_text();
    EXPECT_EQ(run.dump("qarvCode/teleport/push/respond", 0),
              R"({"sessionId":"S","operationId":")" + id + R"(","approved":true})");
    ASSERT_TRUE(screen.wait_for_text("✓ Teleported to Qarv Code Web")) << screen.screen_text();
    EXPECT_EQ(run.sent("qarvCode/teleport/push/respond").size(), 1u);
    run.submit("hello", "session/turn/enqueue", 1);

    // 4. "/teleport" without a resolved project: the list, a select, a start
    //    without prompt; a refused cancel changes nothing, an accepted one settles.
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Generating"); }, 20s)) << screen.screen_text();
    run.submit("/teleport", "qarvCode/projects/open", 2);
    EXPECT_EQ(run.dump("qarvCode/projects/open", 1), R"({"sessionId":"S","purpose":"teleport","prompt":null})");
    ASSERT_TRUE(screen.wait_for_text("Search projects:")) << screen.screen_text();
    EXPECT_TRUE(run.shows("Qarv Code project") && run.shows("Alpha")) << screen.screen_text();
    screen.send("\r");
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/select", 1)) << screen.screen_text();
    ASSERT_TRUE(run.wait_sent("qarvCode/teleport/start", 2)) << screen.screen_text();
    const Json plain = run.sent("qarvCode/teleport/start")[1];
    EXPECT_EQ(plain["prompt"], nullptr) << plain.dump();
    const std::string second = operation_id_of(plain);
    // Running: the pulse glyph with the text, and the loading row's label.
    ASSERT_TRUE(screen.wait_for_text("Teleporting...")) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Generating")) << screen.screen_text();
    EXPECT_TRUE(run.shows("■ Teleporting...") || run.shows("□ Teleporting...")) << screen.screen_text();
    run.cancel(1);
    EXPECT_EQ(run.dump("qarvCode/teleport/cancel", 0), R"({"sessionId":"S","operationId":")" + second + R"("})");
    run.cancel(2);
    ASSERT_TRUE(screen.wait_for_text("✕ Teleport cancelled")) << screen.screen_text();

    // 5. A stale saved project: cancel, recovery, the picker again.
    run.submit("&stale", "qarvCode/projects/open", 3);
    ASSERT_TRUE(run.wait_sent("qarvCode/teleport/cancel", 3)) << screen.screen_text();
    ASSERT_TRUE(run.wait_sent("qarvCode/projects/recover", 1)) << screen.screen_text();
    EXPECT_EQ(run.dump("qarvCode/projects/recover", 0), R"({"sessionId":"S","pickerId":"P1"})");
    ASSERT_TRUE(screen.wait_for_text(
        "Saved Qarv Code project is no longer available. Pick the project to use for this repository."))
        << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("Search projects:")) << screen.screen_text();
    EXPECT_TRUE(run.shows("Qarv Code project")) << screen.screen_text();
    screen.send("\x1b");
    ASSERT_TRUE(screen.wait_until([&] { return !run.shows("Search projects:"); }, 15s)) << screen.screen_text();

    // 6. The session changes while it runs: the entry goes, no cancel is sent.
    run.submit("&switch", "qarvCode/teleport/start", 4);
    ASSERT_TRUE(screen.wait_for_text("Teleport was cancelled because the session changed")) << screen.screen_text();
    screen.pump(500ms);
    EXPECT_EQ(run.sent("qarvCode/teleport/cancel").size(), 3u);
    EXPECT_FALSE(run.shows("Teleporting...")) << screen.screen_text();
}

}  // namespace
