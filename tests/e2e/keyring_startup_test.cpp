// The real qarv without ZORVANE_API_KEY in its environment, inside a private
// Secret Service: a key stored in the keyring lets the first frame come before
// the app-server has answered "initialize"; an empty keyring sends start-up
// through the missing-key round, which waits for that answer first.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "e2e/harness/pty_screen.hpp"
#include "support/keyring_session.hpp"
#include "support/scratch.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string kFrameEnd = "\x1b[?2026l";

// `%DELAY%` is how long the answer to "initialize" is held back.
const char* kServer = R"({
  "replies": [
    {"method": "initialize", "delayMs": %DELAY%,
     "result": {"serverInfo": {"name": "qarv-replay", "version": "2.26.0"}, "capabilities": {}}},
    {"method": "runtime/read", "result": {"ready": true, "runtime": {"config": {
       "activeModel": {"displayName": "Replay Model", "thinking": "off"}, "theme": "auto",
       "disableWelcomeBannerAnimation": true}, "agents": []}}},
    {"method": "config/read", "result": {"config": {}}}
  ]})";

void store_key(const char* password) {
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "qarv key", password, nullptr, &error, "service",
                               "ai.zorvane.qarv", "username", "ZORVANE_API_KEY", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

// Starts qarv and reports whether "initialized" had been sent when its first frame
// was complete on the screen. The app-server holds its answer to "initialize" back
// for `delay_ms`.
bool initialized_before_first_frame(int delay_ms) {
    qarv::test::ScratchDir scratch;
    const auto home = scratch.path() / "home";
    std::filesystem::create_directories(home);
    const auto record = scratch.path() / "record.jsonl";
    std::string server = kServer;
    server.replace(server.find("%DELAY%"), 7, std::to_string(delay_ms));
    const auto fixture = scratch.write("server.json", server);
    qarv::test::PtyScreen screen(100, 30);
    ::chdir(scratch.path().c_str());
    screen.spawn({QARV_BIN}, {{"QARV_APP_SERVER_CMD", std::string(QARV_REPLAY_BIN) + " " + fixture.native()},
                              {"QARV_REPLAY_RECORD", record.native()},
                              {"QARV_HOME", home.native()},
                              {"TERM", "xterm-256color"}});
    auto sent_initialized = [&] {
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            auto j = Json::parse(line, nullptr, false);
            if (j.is_object() && j.value("method", "") == "initialized") return true;
        }
        return false;
    };
    const bool framed = screen.wait_until([&] { return screen.output().find(kFrameEnd) != std::string::npos; }, 45s);
    const bool initialized = sent_initialized();
    ::kill(screen.pid(), SIGTERM);
    (void)screen.wait_exit(15s);
    EXPECT_TRUE(framed) << screen.output();
    return initialized;
}

TEST(KeyringStartupInner, KeyInKeyring) {
    if (!qarv::test::in_keyring_session()) GTEST_SKIP() << "runs only inside a private session";
    store_key("sk-from-keyring");
    // A long hold, so that a slow start under a loaded machine still draws first.
    EXPECT_FALSE(initialized_before_first_frame(30000));
}

TEST(KeyringStartupInner, EmptyKeyring) {
    if (!qarv::test::in_keyring_session()) GTEST_SKIP() << "runs only inside a private session";
    EXPECT_TRUE(initialized_before_first_frame(1000));
}

TEST(KeyringStartup, KeyringDecidesTheStartUpRoad) {
    if (auto missing = qarv::test::keyring_session_missing()) GTEST_SKIP() << *missing;
    if (qarv::test::in_keyring_session()) GTEST_SKIP() << "already inside the private session";
    for (const char* scenario : {"KeyInKeyring", "EmptyKeyring"}) {
        SCOPED_TRACE(scenario);
        auto run = qarv::test::run_in_keyring_session(std::string("KeyringStartupInner.") + scenario);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

}  // namespace
