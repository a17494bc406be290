// The network, crypto and secret-store libraries are opened only on first use:
// an ordinary start with a key in the environment and a fresh update check
// maps none of them.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "e2e/harness/pty_screen.hpp"
#include "e2e/harness/replay_env.hpp"
#include "e2e/harness/replay_record.hpp"
#include "support/scratch.hpp"

namespace {

using namespace std::chrono_literals;

TEST(LazyLibraries, AnOrdinaryStartMapsNone) {
    qarv::test::ScratchDir scratch;
    const auto home = scratch.path() / "home";
    std::filesystem::create_directories(home);
    // "What's new" seen and the update check's answer fresh: no check runs at start.
    scratch.write("home/cache.toml", "seen_whats_new_version = \"2.26.0\"\n[update_cache]\nlatest_version = \"2.26.0\"\n"
                                     "stored_at_timestamp = " + std::to_string(std::time(nullptr)) + "\n");
    const auto record = scratch.path() / "record.jsonl";
    const auto fixture = scratch.write("server.json", "{}");
    ::chdir(scratch.path().c_str());
    auto env = qarv::test::replay_env(home, fixture);
    env.emplace_back("QARV_REPLAY_RECORD", record.native());
    env.emplace_back("QARV_TEST_DISABLE_KEYRING", "1");
    qarv::test::PtyScreen screen(100, 30);
    screen.spawn({QARV_BIN}, env);
    ASSERT_TRUE(screen.wait_for_text("Type /help", 20s)) << screen.output();
    ASSERT_TRUE(screen.wait_until([&] { return !qarv::test::sent_params(record, "config/read").empty(); }, 20s));

    std::ifstream maps("/proc/" + std::to_string(screen.pid()) + "/maps");
    ASSERT_TRUE(maps);
    int libraries = 0;
    std::set<std::string> opened;  // the libraries of first use that are mapped all the same
    for (std::string line; std::getline(maps, line);) {
        if (line.find(".so") == std::string::npos) continue;
        ++libraries;
        for (const char* lazy : {"libcurl", "libssl", "libcrypto", "libsecret", "libglib", "libgobject", "libgio"})
            if (line.find(lazy) != std::string::npos) opened.insert(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_GT(libraries, 0);  // the maps were read while qarv ran
    EXPECT_EQ(opened, std::set<std::string>{});

    ::kill(screen.pid(), SIGTERM);
    (void)screen.wait_exit(15s);
}

}  // namespace
