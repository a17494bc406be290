// Running the upgrade commands and reading what they reported.
//
//   auto [tx, rx] = rt::watch<bool>(ex, false);
//   auto outcomes = co_await update::do_update(rx);     // tx.send(true) cancels
//   update::any_command_upgraded(outcomes, source);     // did this copy change?
//   update::upgraded_version(outcomes, source);         // "2.27.0"
//   update::not_updated_reason(outcomes, source);       // the line that says why not
//
// Each command runs as an argument vector, never through a shell: the program
// is found in an absolute search-path entry, started in "/" with the plain-output
// environment, HOMEBREW_NO_AUTO_UPDATE=1 and the null device as standard input,
// as the leader of a process group of its own. A cancel sends SIGTERM to that
// group, and SIGKILL 2 s later.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "rt/watch.hpp"
#include "server/child.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/tools.hpp"

namespace qarv::update_notifier::update {

struct UpdateCommandOutcome {
    std::string command;  // as the reading functions know it: "uv tool upgrade zorvane-qarv"
    std::string output;
    bool success = false;
    bool operator==(const UpdateCommandOutcome&) const = default;
};

inline constexpr std::array<std::string_view, 2> kUpdateCommands = {"uv tool upgrade zorvane-qarv",
                                                                   "brew upgrade zorvane-qarv"};

using CancelFlag = rt::WatchReceiver<bool>;

// Both commands, one after the other, whatever the first gave.
asio::awaitable<std::vector<UpdateCommandOutcome>> do_update(CancelFlag cancel,
                                                             tools::Settings settings = tools::Settings::from_process());
asio::awaitable<UpdateCommandOutcome> spawn_update_command(std::string command, CancelFlag cancel,
                                                           tools::Settings settings);
asio::awaitable<UpdateCommandOutcome> wait_update_command(std::string command, server::child::ChildHandle& child,
                                                          CancelFlag cancel);
// The stream's bytes; after the flag turns true, reading goes on for 2 s at most.
asio::awaitable<std::string> read_pipe(std::optional<asio::posix::stream_descriptor> pipe, CancelFlag cancel);
// SIGTERM to the child's group, then SIGKILL when it has not exited within 2 s.
asio::awaitable<void> terminate_child(server::child::ChildHandle& child);

// Reading the outcomes.
gateway::UpdateSource command_source(std::string_view command);
const UpdateCommandOutcome* own_outcome(const std::vector<UpdateCommandOutcome>& outcomes,
                                        gateway::UpdateSource source);
std::string combine_command_output(std::string_view out, std::string_view err);
bool upgrade_evidence_in_line(std::string_view line);
bool performed_upgrade(const UpdateCommandOutcome& outcome);
bool any_command_upgraded(const std::vector<UpdateCommandOutcome>& outcomes, gateway::UpdateSource source);
std::optional<std::string> version_after_arrow(std::string_view line);
std::optional<std::string> upgraded_version(const std::vector<UpdateCommandOutcome>& outcomes,
                                            gateway::UpdateSource source);
std::string not_updated_reason(const std::vector<UpdateCommandOutcome>& outcomes, gateway::UpdateSource source);
// Whether the install source's own command succeeded (any command's success
// when none belongs to it).
bool own_command_succeeded(const std::vector<UpdateCommandOutcome>& outcomes, gateway::UpdateSource source);

}  // namespace qarv::update_notifier::update
