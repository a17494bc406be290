// The real qarv without ZORVANE_API_KEY in its environment, inside a private
// Secret Service: a key stored in the keyring lets the first frame come before
// the app-server has answered "initialize"; with an empty keyring the set-up
// wizard's first frame comes at once too, while the app-server still boots.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "e2e/harness/qarv_session.hpp"
#include "support/keyring_session.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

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

struct FirstFrame {
    bool framed = false;
    bool initialized_at_frame = false;  // "initialized" in the record when the frame was complete
    bool initialized_later = false;     // ... or within a while after it
    std::chrono::steady_clock::duration after_spawn{};
};

// Starts qarv and notes when its first frame was complete on the screen and whether
// "initialized" had been sent by then. The app-server holds its answer to
// "initialize" back for `delay_ms`, so a frame that waited for the answer comes no
// sooner than that, however slow the machine is.
FirstFrame first_frame(int delay_ms) {
    std::string server = kServer;
    server.replace(server.find("%DELAY%"), 7, std::to_string(delay_ms));
    const auto spawned = std::chrono::steady_clock::now();
    // No key in the environment, and the keyring of the private session answers.
    qarv::test::QarvSession run({.fixture = server, .api_key = false, .keyring = true});
    auto& screen = run.screen();
    auto sent_initialized = [&] { return run.sent("initialized"); };
    FirstFrame seen;
    seen.framed = screen.wait_until([&] { return screen.output().find(qarv::test::kFrameEnd) != std::string::npos; }, 45s);
    seen.after_spawn = std::chrono::steady_clock::now() - spawned;
    seen.initialized_at_frame = sent_initialized();
    // The stand-in writes its record after reading the line, which may be after the
    // frame that followed the send.
    seen.initialized_later = seen.initialized_at_frame || screen.wait_until(sent_initialized, 15s);
    ::kill(screen.pid(), SIGTERM);
    (void)run.wait_exit();
    EXPECT_TRUE(seen.framed) << screen.output();
    return seen;
}

TEST(KeyringStartupInner, KeyInKeyring) {
    if (!qarv::test::in_keyring_session()) GTEST_SKIP() << "runs only inside a private session";
    store_key("sk-from-keyring");
    // A long hold, so that a slow start under a loaded machine still draws first.
    EXPECT_FALSE(first_frame(30000).initialized_at_frame);
}

TEST(KeyringStartupInner, EmptyKeyring) {
    if (!qarv::test::in_keyring_session()) GTEST_SKIP() << "runs only inside a private session";
    // The wizard is drawn while "initialize" is still held back; the boot goes on
    // beside it and sends "initialized" once answered.
    const auto seen = first_frame(3000);
    EXPECT_FALSE(seen.initialized_at_frame);
    EXPECT_TRUE(seen.initialized_later);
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
