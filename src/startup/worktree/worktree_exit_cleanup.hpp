// Offering to remove the git worktree a session ran in, once the screen is
// left: the app-server inspects it, a clean one is removed at once, one with
// changes only after a yes to "Remove worktree? [y/N] ", and the outcome is
// reported in plain lines on standard error.
//
//   co_await worktree_exit::cleanup_on_exit(app, client, signal);
//
// Only a worktree this run created is considered, and only when its real path
// lies inside the home's "worktrees" folder (and is the one the session
// tracks); paths go to the app-server as a JSON member, never through a shell.
// Every request races the shutdown signal, which ends the clean-up quietly;
// the inspection is also bounded at 5 s.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "server/process.hpp"
#include "server/signal.hpp"
#include "server/types.hpp"
#include "startup/worktree/worktree.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::worktree_exit {

inline constexpr std::chrono::seconds kInspectLimit{5};

using server::types::WorktreeRemoveResponse;

// One line and its SGR prefix.
struct StyledLine {
    std::string_view prefix;
    std::string text;
    bool operator==(const StyledLine&) const = default;
};

// Asks a y/N question; true for yes.
using Ask = std::function<asio::awaitable<bool>(std::string question)>;

asio::awaitable<void> cleanup_on_exit(app::App& app, server::process::Client& client,
                                      server::signal::ShutdownSignal& signal);
// The same with the question asker and the worktrees folder given.
asio::awaitable<void> cleanup_with(app::App& app, server::process::Client& client,
                                   server::signal::ShutdownSignal& signal, const Ask& ask,
                                   const std::optional<std::filesystem::path>& worktrees_root);

// The worktree may be handed to the app-server for removal: its real path lies
// strictly inside the real `root`, and equals the tracked worktree's when one
// is tracked.
bool removable_path(const worktree::WorktreeInfo& wt, const std::optional<worktree::WorktreeInfo>& tracked,
                    const std::optional<std::filesystem::path>& root);

asio::awaitable<std::optional<WorktreeRemoveResponse>> inspect_request(server::process::Client& client,
                                                                       const worktree::WorktreeInfo& wt,
                                                                       server::signal::ShutdownSignal& signal);
asio::awaitable<void> dirty_flow(server::process::Client& client, const worktree::WorktreeInfo& wt,
                                 const WorktreeRemoveResponse& inspection, server::signal::ShutdownSignal& signal,
                                 const Ask& ask);
asio::awaitable<std::optional<WorktreeRemoveResponse>> remove_request(server::process::Client& client,
                                                                      const std::string& path,
                                                                      std::optional<bool> delete_branch, bool force,
                                                                      bool inspect,
                                                                      server::signal::ShutdownSignal& signal);

std::vector<StyledLine> outcome_lines(const worktree::WorktreeInfo& wt, const WorktreeRemoveResponse& r);
std::string removal_reason(const WorktreeRemoveResponse& r);
std::optional<std::string> forced_progress_line(const worktree::WorktreeInfo& wt, const WorktreeRemoveResponse& r);
void report_kept_or_removed(const worktree::WorktreeInfo& wt, const WorktreeRemoveResponse& r);

// Whether `answer` to `question` is a yes: "y", "yes", or "delete" for a
// question starting "Also delete", "remove" for the others; trimmed, any case.
bool is_yes(std::string_view question, std::string_view answer);

// Writes the question on standard error, reads the answer in raw mode on its
// own thread; the shutdown signal, Ctrl+C and Ctrl+D count as no.
asio::awaitable<bool> prompt_yes(std::string question, server::signal::ShutdownSignal& signal);

// Reads one answer from `fd` (a terminal in raw mode), echoing to `echo_fd`,
// until Enter (the text), Ctrl+C, Ctrl+D, the end of input, a read error or a
// byte on `wake_fd` (none).
std::optional<std::string> read_answer(int fd, int wake_fd, int echo_fd);

}  // namespace qarv::worktree_exit
