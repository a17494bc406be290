// What app-server notifications and the start-up results show on the real
// screen: turn failures, warnings during start-up, the app-server going away,
// the resumed-session note and the todo summary row.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Actions played a second after the handshake's last read was answered, when
// the session is ready.
Json after_ready(Json actions) {
    // The wait is put in first and the caller's actions are moved in behind it in their own order,
    // so a test may rely on its second notification being listed after its first.
    Json all = Json::array({Json{{"type", "wait"}, {"ms", 1000}}});
    for (auto& a : actions) all.push_back(std::move(a));
    return Json{{"on", "request"}, {"method", "config/read"}, {"when", "afterReply"}, {"actions", std::move(all)}};
}

// The params are parsed while the fixture is being built, so a malformed literal throws before a
// session is started.
Json notify(const char* method, const char* params) {
    return Json{{"type", "notify"}, {"method", method}, {"params", Json::parse(params)}};
}

class DispatchSession {
public:
    // Only the fixture and the arguments are set; the rest keeps the defaults of QarvOptions. The
    // run is started here, but nothing waits for it to become ready.
    DispatchSession(const Json& fixture, std::vector<std::string> args = {})
        : session_({.fixture = fixture.dump(), .args = std::move(args)}) {}
    qarv::test::PtyScreen& screen() { return session_.screen(); }
    // The time counts from this call and has to cover the program's start as well as the second
    // that after_ready waits.
    bool shows(std::string_view text, std::chrono::milliseconds timeout = 15s) {
        return session_.screen().wait_for_text(text, timeout);
    }

private:
    qarv::test::QarvSession session_;
};

// The session id decides whether the turn counts: the first test sends it as it is, the second
// replaces it. The expected screen text is not this error's message.
const char* kRateLimited = R"({"sessionId":"replay-session-1","turn":{"id":"t1","status":"failed",
    "error":{"code":"rate_limit","message":"slow down"}}})";

TEST(Dispatch, FailedTurnOfTheSessionShowsTheRateLimitTextAndTheRetryHint) {
    DispatchSession s(Json{{"events", Json::array({after_ready(Json::array({notify("turn/completed", kRateLimited)}))})}});
    EXPECT_TRUE(s.shows("Rate limits exceeded. Please wait a moment before trying again.")) << s.screen().screen_text();
    EXPECT_TRUE(s.shows("Run /retry [additional instructions] to continue the interrupted response."))
        << s.screen().screen_text();
}

TEST(Dispatch, TurnOfAnotherSessionShowsNothing) {
    Json other = Json::parse(kRateLimited);
    other["sessionId"] = "other";
    // The warning is listed after the foreign turn and serves as a marker. Without it, the check
    // for absent text could pass merely because nothing had arrived yet.
    DispatchSession s(Json{{"events", Json::array({after_ready(Json::array(
                              {notify("turn/completed", other.dump().c_str()),
                               notify("warning", R"({"warning":{"message":"after the foreign turn"}})")}))})}});
    // This has to be an ASSERT, since the absence check below proves nothing until the marker is
    // on the screen.
    ASSERT_TRUE(s.shows("after the foreign turn")) << s.screen().screen_text();
    EXPECT_EQ(s.screen().screen_text().find("Rate limits"), std::string::npos) << s.screen().screen_text();
}

TEST(Dispatch, WarningWhileTheRuntimeIsStillReadShowsItsToast) {
    Json fixture = Json::parse(R"({"replies":[{"method":"runtime/read","delayMs":6000,"agent":true}]})");
    fixture["events"] = Json::array({Json{{"on", "request"},
                                          {"method", "runtime/read"},
                                          {"when", "beforeReply"},
                                          {"actions", Json::array({notify("warning",
                                                                          R"({"warning":{"message":"Indexing the workspace"}})")})}}});
    DispatchSession s(fixture);
    // The limit of 5 s is shorter than the 6 s for which the reply is held back, so a toast drawn
    // only after that reply would come too late to pass.
    EXPECT_TRUE(s.shows("Indexing the workspace", 5s)) << s.screen().screen_text();
}

TEST(Dispatch, AppServerExitIsShown) {
    DispatchSession s(Json{{"events", Json::array({after_ready(Json::array({Json{{"type", "exit"}, {"status", 3}}}))})}});
    EXPECT_TRUE(s.shows("App server closed unexpectedly. Press Ctrl+C to exit.")) << s.screen().screen_text();
}

TEST(Dispatch, ResumedSessionIsNamedByItsShortId) {
    // The expected text keeps the first eight characters of the id, which here is the part before
    // the first hyphen.
    DispatchSession s(Json::object(), {"--resume", "4f3a9c2e-77aa-4d1b"});
    // The backticks draw as inline code.
    EXPECT_TRUE(s.shows("Resumed session 4f3a9c2e")) << s.screen().screen_text();
}

TEST(Dispatch, CompletedTodoEffectShowsTheSummaryRow) {
    const char* todo = R"({"sessionId":"replay-session-1","entry":{"id":"todo-1","type":"effect",
        "detail":{"kind":"todo"},"state":{"status":"completed","output":{"todos":[
          {"id":"1","content":"Read the parser","status":"completed"},
          {"id":"2","content":"Write the failing test","status":"in_progress"},
          {"id":"3","content":"Fix the bug","status":"pending"}]}}}})";
    DispatchSession s(Json{{"events", Json::array({after_ready(Json::array({notify("history/entryAdded", todo)}))})}});
    EXPECT_TRUE(s.shows("▶ 1/3 · Write the failing test")) << s.screen().screen_text();
}

}  // namespace
