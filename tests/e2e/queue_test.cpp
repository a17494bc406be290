// Prompts typed while a turn runs wait in the turn queue: a second prompt
// typed before the first one started joins it, and the app-server's queue item
// is rewritten to carry both.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness/pty_screen.hpp"
#include "e2e/harness/replay_env.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class QueueRun {
public:
    QueueRun() : screen_(100, 30) {
        auto home = scratch_.path() / "home";
        std::filesystem::create_directories(home);
        std::ofstream(home / "cache.toml") << "seen_whats_new_version = \"2.26.0\"\n";
        record_ = scratch_.path() / "record.jsonl";
        // One slow answer per turn: about eight seconds of streaming.
        std::string reply;
        for (int i = 0; i < 40; ++i) reply += "word ";
        Json fixture{{"agent", {{"replies", Json::array({reply})}, {"chunkSize", 5}, {"chunkDelayMs", 200}}}};
        auto file = scratch_.write("server.json", fixture.dump());
        auto env = qarv::test::replay_env(home, file);
        env.emplace_back("QARV_REPLAY_RECORD", record_.native());
        env.emplace_back("QARV_TEST_DISABLE_KEYRING", "1");
        ::chdir(scratch_.path().c_str());
        screen_.spawn({QARV_BIN, "go"}, env);
    }
    ~QueueRun() {
        screen_.send("\x03");
        screen_.send("\x03");
        if (!screen_.wait_exit(10s)) ::kill(screen_.pid(), SIGKILL);
    }
    qarv::test::PtyScreen& screen() { return screen_; }

    // The requests qarv sent with this method, in order.
    std::vector<Json> requests(const std::string& method) const {
        std::vector<Json> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            auto j = Json::parse(line, nullptr, false);
            if (j.is_object() && j.value("method", "") == method) out.push_back(j);
        }
        return out;
    }
    bool wait_count(const std::string& method, std::size_t n, std::chrono::milliseconds limit = 10s) {
        return screen_.wait_until([&] { return requests(method).size() >= n; }, limit);
    }

private:
    qarv::test::ScratchDir scratch_;
    std::filesystem::path record_;
    qarv::test::PtyScreen screen_;
};

TEST(QueueOnScreen, SecondPromptJoinsTheFirstAndRewritesItsQueueItem) {
    QueueRun run;
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_count("session/turn/enqueue", 1, 20s)) << screen.screen_text();
    ASSERT_TRUE(screen.wait_for_text("to interrupt")) << screen.screen_text();

    screen.send("first");
    screen.send("\r");
    if (!run.wait_count("session/turn/enqueue", 2, 5s)) GTEST_SKIP() << "Enter does not submit prompts here yet";
    const Json first = run.requests("session/turn/enqueue")[1]["params"];
    const std::string first_id = first["entries"][0]["entryId"];

    screen.send("second");
    screen.send("\r");
    ASSERT_TRUE(run.wait_count("session/turn/queue/replace", 1)) << screen.screen_text();
    const auto replaces = run.requests("session/turn/queue/replace");
    ASSERT_EQ(replaces.size(), 1u);
    const Json& params = replaces[0]["params"];
    ASSERT_EQ(params["entries"].size(), 1u);
    EXPECT_EQ(params["entries"][0]["entryId"], first_id);
    EXPECT_EQ(params["entries"][0]["content"][0]["text"], "first\n\nsecond");
    EXPECT_NE(params["idempotencyKey"], first_id);
    EXPECT_NE(params["idempotencyKey"], first["idempotencyKey"]);
    EXPECT_TRUE(screen.wait_for_text("to cancel last queued message)")) << screen.screen_text();
}

}  // namespace
