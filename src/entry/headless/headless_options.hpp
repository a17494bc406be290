// What the headless mode runs with, as the command line gives it: the prompt,
// the limits, the tools, the extra folders, the agent, the worktree and how the
// answer is written.
//
//   headless_options::HeadlessOptions options = *cli.headless_options(piped);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/types.hpp"

namespace qarv::headless_options {

enum class OutputFormat { Text, Json, Streaming };

// Everything the headless mode needs, owned by value.
struct HeadlessOptions {
    std::optional<double> max_price;
    std::optional<std::uint64_t> max_tokens;
    std::string prompt;
    std::vector<std::string> enabled_tools;
    std::vector<std::string> disabled_tools;
    std::vector<std::filesystem::path> add_dir;  // not yet resolved
    std::optional<std::string> agent;
    std::optional<server::types::WorktreeInput> worktree;
    std::optional<std::uint32_t> max_turns;
    bool auto_approve = false;
    bool trust = false;
    OutputFormat output = OutputFormat::Text;
    bool operator==(const HeadlessOptions&) const = default;
};

}  // namespace qarv::headless_options
