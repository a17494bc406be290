// The network, crypto and secret-store libraries are opened only on first use:
// an ordinary start with a key in the environment and a fresh update check
// maps none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "e2e/harness/qarv_session.hpp"

namespace {

using namespace std::chrono_literals;

TEST(LazyLibraries, AnOrdinaryStartMapsNone) {
    // "What's new" seen and the update check's answer fresh: no check runs at start.
    qarv::test::QarvSession run(
        {.files = {{"home/cache.toml", "seen_whats_new_version = \"2.26.0\"\n[update_cache]\nlatest_version = \"2.26.0\"\n"
                                       "stored_at_timestamp = " + std::to_string(std::time(nullptr)) + "\n"}}});
    auto& screen = run.screen();
    ASSERT_TRUE(run.wait_started()) << screen.output();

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
}

}  // namespace
