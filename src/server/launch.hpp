// How the app-server child is started: the program, its arguments and its
// working directory. Made once at start-up and used by every spawn.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qarv::server::process {

struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    bool operator==(const Launch&) const = default;
};

}  // namespace qarv::server::process
