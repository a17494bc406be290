// The environment of a qarv started on a pty against qarv-replay: the stand-in
// app-server with its fixture, a scratch home, an API key and a 256-colour
// terminal.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qarv::test {

inline std::vector<std::pair<std::string, std::string>> replay_env(const std::filesystem::path& home,
                                                                   const std::filesystem::path& fixture) {
    return {{"QARV_APP_SERVER_CMD", std::string(QARV_REPLAY_BIN) + " " + fixture.native()},
            {"QARV_HOME", home.native()},
            {"HOME", home.native()},
            {"ZORVANE_API_KEY", "test-key"},
            {"TERM", "xterm-256color"}};
}

}  // namespace qarv::test
