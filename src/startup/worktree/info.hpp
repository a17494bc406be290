// The git worktree a session runs in, as the session record, the history's
// worktree tool call or a session patch reports it. worktree.hpp tracks it.
#pragma once

#include <optional>
#include <string>

#include "server/json.hpp"

namespace qarv::server::types {
struct PublicSessionState;
struct PublicSessionWorktree;
}  // namespace qarv::server::types

namespace qarv::worktree {

using server::json::Json;

struct WorktreeInfo {
    std::string name;
    std::string branch;
    std::string path;
    bool created = false;  // this run created it; false when an existing one was reused

    // A finished ("completed") tool call of kind "worktree" whose display verb is
    // "Created" or "Reused" and whose input names the worktree; none otherwise.
    static std::optional<WorktreeInfo> from_entry(const Json& entry);
    // The session record's "worktree", when it has one.
    static std::optional<WorktreeInfo> from_session(const server::types::PublicSessionState& state);
    static WorktreeInfo from_record(const server::types::PublicSessionWorktree& record);

    bool operator==(const WorktreeInfo&) const = default;
};

}  // namespace qarv::worktree
