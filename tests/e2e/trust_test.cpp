// The workspace-trust dialog on the real screen: an app-server that asks for a
// trust decision gets the dialog, and only the user's own choice answers it,
// before the session starts. An ordinary session then asks which of its
// folder's local configuration is ignored as untrusted.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/pty_screen.hpp"
#include "e2e/harness/qarv_session.hpp"
#include "e2e/harness/replay_env.hpp"
#include "e2e/harness/replay_record.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const char* kTrustTitle = "Trust folder or repository?";

// The folder sits inside a repository and holds one agent file.
Json asking_server() {
    return Json::parse(R"({"replies": [
      {"method": "workspace/trust/status", "result": {"details": {
         "cwd": "/r/p", "repoRoot": "/r", "detectedFiles": ["AGENTS.md"], "repoDetectedFiles": [],
         "settingsPath": "/h/settings.toml", "availableDecisions": ["trust_repo", "trust_cwd", "decline"]}}},
      {"method": "workspace/trust/decision", "result": {}}
    ]})");
}

class TrustRun {
public:
    TrustRun() : screen_(100, 30) {
        auto home = scratch_.path() / "home";
        std::filesystem::create_directories(home);
        record_ = scratch_.path() / "record.jsonl";
        auto file = scratch_.write("server.json", asking_server().dump());
        scratch_.write("home/cache.toml", "[update_cache]\nlatest_version = \"2.26.0\"\nstored_at_timestamp = 1\n"
                                          "seen_whats_new_version = \"2.26.0\"\n");
        auto env = qarv::test::replay_env(home, file);
        env.emplace_back("QARV_REPLAY_RECORD", record_.native());
        env.emplace_back("QARV_TEST_DISABLE_KEYRING", "1");
        ::chdir(scratch_.path().c_str());
        screen_.spawn({QARV_BIN}, env);
    }
    ~TrustRun() {
        if (!exited_ && !screen_.wait_exit(100ms)) {
            ::kill(screen_.pid(), SIGTERM);
            if (!screen_.wait_exit(10s)) ::kill(screen_.pid(), SIGKILL);
        }
    }
    qarv::test::PtyScreen& screen() { return screen_; }

    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            auto j = Json::parse(line, nullptr, false);
            if (j.is_object()) names.push_back(j.value("method", "<reply>"));
        }
        return names;
    }
    std::vector<Json> decisions() const { return qarv::test::sent_params(record_, "workspace/trust/decision"); }
    bool sent(const std::string& method) const {
        for (const auto& m : methods())
            if (m == method) return true;
        return false;
    }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        auto status = screen_.wait_exit(timeout);
        exited_ = status.has_value();
        return status;
    }

private:
    qarv::test::ScratchDir scratch_;
    std::filesystem::path record_;
    qarv::test::PtyScreen screen_;
    bool exited_ = false;
};

TEST(TrustDialog, ShowsTheFolderAndSendsTheChosenDecisionBeforeTheSession) {
    struct Case {
        const char* keys;
        const char* decision;
        bool check_screen;
    };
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
        EXPECT_FALSE(run.sent("session/start")) << "the session waits for the decision";
        screen.send(c.keys);
        ASSERT_TRUE(screen.wait_until([&] { return run.sent("session/start"); }, 15s)) << screen.screen_text();
        const auto decisions = run.decisions();
        ASSERT_EQ(decisions.size(), 1u);
        EXPECT_EQ(decisions[0].value("decision", ""), c.decision);
        const auto methods = run.methods();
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
    screen.pump(1200ms);
    EXPECT_NE(screen.screen_text().find(kTrustTitle), std::string::npos) << "Esc leaves the dialog open";
    EXPECT_TRUE(run.decisions().empty());
    screen.send("\x03");
    auto status = run.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << screen.screen_text();
    EXPECT_TRUE(run.decisions().empty()) << "quitting answers nothing for the user";
    EXPECT_FALSE(run.sent("session/start"));
}

TEST(UntrustedConfig, AnOrdinarySessionAsksForItsOwnDirectory) {
    qarv::test::QarvSession run(R"({"replies": [{"method": "session/start", "result": {"state": {"eventId": 1,
        "session": {"id": "replay-session-1", "cwd": "/srv/elsewhere"}, "history": [], "turns": [],
        "turnQueue": {"paused": false, "items": []}, "childSessions": []}}}]})");
    ASSERT_TRUE(run.wait_started()) << run.record_text();
    ASSERT_TRUE(run.screen().wait_until([&] { return run.sent("workspace/trust/untrustedConfig"); }))
        << run.record_text();
    EXPECT_EQ(run.sent_params("workspace/trust/untrustedConfig").front(), Json({{"cwd", "/srv/elsewhere"}}))
        << run.record_text();
}

}  // namespace
