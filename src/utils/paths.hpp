// The user's directories: where qarv keeps its own files, "~" expansion and
// display, extra workspace directories, and directories where running the agent
// is not advisable. Pure apart from reading the environment (at every call,
// through `env`) and the file system; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.hpp"

namespace qarv::utils::paths {

// The front end's home directory: QARV_HOME when set and not empty (used as it
// stands), else $HOME (or $USERPROFILE when HOME is unset) joined with ".qarv";
// nothing when no home can be determined (the value taken is empty or unset).
std::optional<std::filesystem::path> qarv_home(const EnvLookup& env = process_env());

// The part after a leading "~" component ("~" gives the empty path, "~/a/b"
// gives "a/b"); nothing when the first component is not exactly "~".
std::optional<std::filesystem::path> tilde_rest(const std::filesystem::path& path);

// `path` with a leading "~" component replaced by the user's home ($HOME, else
// $USERPROFILE); unchanged when there is no such component or no usable home.
std::filesystem::path expand_tilde(const std::filesystem::path& path, const EnvLookup& env = process_env());

// `text` for display with a leading $HOME replaced by "~" (a textual comparison).
std::string collapse_home(std::string_view text, const EnvLookup& env = process_env());

// Validates and canonicalises the --add-dir directories, in order (duplicates
// kept). Throws qarv::Error naming the first entry that fails, as the user wrote it.
std::vector<std::string> resolve_add_dirs(const std::vector<std::filesystem::path>& dirs,
                                          const EnvLookup& env = process_env());

// "You are in the {label}" when the current directory is the user's home or a
// well-known personal or system folder; nothing otherwise or on any error.
std::optional<std::string> dangerous_directory_reason(const EnvLookup& env = process_env());
std::optional<std::string> dangerous_directory_reason_at(const std::filesystem::path& cwd,
                                                         const std::filesystem::path& home);

}  // namespace qarv::utils::paths
