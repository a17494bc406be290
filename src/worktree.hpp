// The session's git worktree, as the app-server reports it.
#pragma once

#include <string>

namespace qarv::worktree {

// Name, branch and path of the worktree, and whether this run created it.
struct WorktreeInfo {
    std::string name;
    std::string branch;
    std::string path;
    bool created = false;
    bool operator==(const WorktreeInfo&) const = default;
};

}  // namespace qarv::worktree
