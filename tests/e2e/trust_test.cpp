// The workspace-trust dialog on the real screen: an app-server that asks for a
// trust decision gets the dialog, and only the user's own choice answers it,
// before the session starts. An ordinary session then asks which of its
// folder's local configuration is ignored as untrusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Both dialog tests use this title to tell whether the dialog is up: its presence means a decision
// is pending, its absence that the dialog has closed.
const char* kTrustTitle = "Trust folder or repository?";

// The folder sits inside a repository and holds one agent file.
Json asking_server() {
    // The folder and the repository root differ, so the dialog can offer them apart. The decisions
    // are listed as trust_repo, trust_cwd, decline, which is why the key "3" stands for decline in
    // the test below. The rule for the decision request lets the program carry on once the user
    // has chosen.
    return Json::parse(R"({"replies": [
      {"method": "workspace/trust/status", "result": {"details": {
         "cwd": "/r/p", "repoRoot": "/r", "detectedFiles": ["AGENTS.md"], "repoDetectedFiles": [],
         "settingsPath": "/h/settings.toml", "availableDecisions": ["trust_repo", "trust_cwd", "decline"]}}},
      {"method": "workspace/trust/decision", "result": {}}
    ]})");
}

class TrustRun {
public:
    TrustRun()
        : session_({.fixture = asking_server().dump(),
                    .files = {{"home/cache.toml", "[update_cache]\nlatest_version = \"2.26.0\"\nstored_at_timestamp = 1\n"
                                                  "seen_whats_new_version = \"2.26.0\"\n"}}}) {}
    qarv::test::PtyScreen& screen() { return session_.screen(); }

    std::vector<std::string> methods() const { return session_.methods(); }
    // Holds the parameters of the decision requests sent so far, so an empty list means that
    // nothing was answered and a size of 1 rules out a duplicate.
    std::vector<Json> decisions() const { return session_.sent_params("workspace/trust/decision"); }
    bool sent(const std::string& method) const { return session_.sent(method); }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) { return session_.wait_exit(timeout); }

private:
    qarv::test::QarvSession session_;
};

TEST(TrustDialog, ShowsTheFolderAndSendsTheChosenDecisionBeforeTheSession) {
    struct Case {
        const char* keys;
        const char* decision;
        bool check_screen;
    };
    // Enter takes the row marked "›", which is "Trust folder" although trust_cwd is second in the
    // server's list; a digit picks by position. The two cases run in separate sessions because a
    // decision can't be taken back.
    for (const Case& c : {Case{"\r", "trust_cwd", true}, Case{"3", "decline", false}}) {
        SCOPED_TRACE(c.decision);
        TrustRun run;
        auto& screen = run.screen();
        ASSERT_TRUE(screen.wait_for_text(kTrustTitle, 15s)) << screen.screen_text();
        if (c.check_screen) {
            const std::string text = screen.screen_text();
            for (const char* shown : {"↳ git repository: /r", "• AGENTS.md", "› Trust folder", "Trust full repo",
                                      "Don't trust", "/r/p"}) {
                EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
            }
        }
        // This has to be checked before the key goes out, since the session starts soon
        // afterwards.
        EXPECT_FALSE(run.sent("session/start")) << "the session waits for the decision";
        screen.send(c.keys);
        // Waiting for the later of the two requests means the decision is already recorded when it
        // is read below, without a second wait.
        ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/start"); }, 15s)) << screen.screen_text();
        const auto decisions = run.decisions();
        ASSERT_EQ(decisions.size(), 1u);
        EXPECT_EQ(decisions[0].value("decision", ""), c.decision);
        const auto methods = run.methods();
        // A method that was not sent yields the end iterator, whose index equals the list's size.
        // A missing decision would therefore come out larger than the start's index and fail the
        // comparison.
        const auto decided = std::find(methods.begin(), methods.end(), "workspace/trust/decision");
        const auto started = std::find(methods.begin(), methods.end(), "session/start");
        EXPECT_LT(decided - methods.begin(), started - methods.begin());
        ASSERT_TRUE(screen.wait_until([&] { return screen.screen_text().find(kTrustTitle) == std::string::npos; }))
            << "the dialog closes";
    }
}

TEST(TrustDialog, EscapeDoesNothingAndCtrlCQuitsWithoutADecision) {
    TrustRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(screen.wait_for_text(kTrustTitle, 15s)) << screen.screen_text();
    screen.send("\x1b");
    // Nothing visible marks a key that has no effect, so the screen is given a fixed time in which
    // a wrong reaction could show.
    screen.pump(1200ms);
    EXPECT_NE(screen.screen_text().find(kTrustTitle), std::string::npos) << "Esc leaves the dialog open";
    EXPECT_TRUE(run.decisions().empty());
    screen.send("\x03");
    // The test asks that the program ends, not with which status.
    auto status = run.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    EXPECT_TRUE(run.decisions().empty()) << "quitting answers nothing for the user";
    EXPECT_FALSE(run.sent("session/start"));
}

TEST(UntrustedConfig, AnOrdinarySessionAsksForItsOwnDirectory) {
    // The reply puts the session in a directory of its own, so the request below shows whether the
    // session's cwd is used or the one the program was started in.
    qarv::test::QarvSession run(R"({"replies": [{"method": "session/start", "result": {"state": {"eventId": 1,
        "session": {"id": "replay-session-1", "cwd": "/srv/elsewhere"}, "history": [], "turns": [],
        "turnQueue": {"paused": false, "items": []}, "childSessions": []}}}]})");
    ASSERT_TRUE(run.wait_started()) << run.record_text();
    ASSERT_TRUE(run.screen().wait_until([&] { return run.sent("workspace/trust/untrustedConfig"); }))
        << run.record_text();
    // The whole parameter object is compared, so an extra field fails as well as a wrong path.
    EXPECT_EQ(run.sent_params("workspace/trust/untrustedConfig").front(), Json({{"cwd", "/srv/elsewhere"}}))
        << run.record_text();
}

}  // namespace
