// The user's directories: where qarv keeps its own files, "~" expansion and
// display, extra workspace directories, and directories where running the agent
// is not advisable. Pure apart from reading the environment and the file system.
#pragma once

#include <filesystem>
#include <optional>

namespace qarv::utils::paths {

// The front end's home directory: QARV_HOME when set and not empty (used as it
// stands), else $HOME (or $USERPROFILE when HOME is unset) joined with ".qarv";
// nothing when no home can be determined.
std::optional<std::filesystem::path> qarv_home();

}  // namespace qarv::utils::paths
