// Protocol records of the app-server connection: request parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qarv::server::types {

// The worktree a session asks for: a named branch, or one the app-server names.
struct WorktreeCreate {
    std::string branch;
    std::string name;
    bool operator==(const WorktreeCreate&) const = default;
};
struct WorktreeAuto {
    std::optional<std::string> prompt;
    bool operator==(const WorktreeAuto&) const = default;
};
using WorktreeInput = std::variant<WorktreeCreate, WorktreeAuto>;

// The agent settings of a session, sent with "session/start".
struct AgentConfig {
    std::optional<std::string> cwd;
    std::optional<std::string> agent;
    bool auto_approve = false;
    std::vector<std::string> enabled_tools;
    std::vector<std::string> disabled_tools;
    std::optional<std::uint32_t> max_turns;
    std::optional<double> max_price;
    std::optional<std::uint64_t> max_session_tokens;
    bool headless = false;
    bool trust_workspace = false;
    std::vector<std::string> workspace_roots;
    std::optional<WorktreeInput> worktree;
    bool operator==(const AgentConfig&) const = default;
};

}  // namespace qarv::server::types
