// Running a test of this program again inside a private Secret Service: a
// `dbus-run-session` bus with a gnome-keyring-daemon unlocked on a temporary
// home, so that no test touches the developer's own keyring and no two runs
// share a store.
//
//   if (auto missing = keyring_session_missing()) GTEST_SKIP() << *missing;
//   auto run = run_in_keyring_session("Suite.Inner");   // exit status and output
//   if (in_keyring_session()) { ... }                     // true inside such a run
#pragma once

#include <optional>
#include <string>

namespace qarv::test {

struct SessionRun {
    int status = -1;
    std::string output;
};

// The name of a program the session needs that is not installed, or nothing.
std::optional<std::string> keyring_session_missing();
// True in a process started by run_in_keyring_session.
bool in_keyring_session();
// Runs this test program with --gtest_filter=`filter` inside a fresh session.
SessionRun run_in_keyring_session(const std::string& filter);

}  // namespace qarv::test
