// Subagent reports written into the parent conversation by the agent harness: a
// user message from "source" "harness" whose first text part is
// "Runtime notification:" + a JSON header + optionally "\n\n" and a body.
//
//   notification(entry)               the report, when the message has that form
//   effect_match(raw, entry, n)       whether a tool call is the subagent call it reports on
#pragma once

#include <optional>
#include <string>

#include "transcript/stored.hpp"

namespace qarv::transcript::subagent {

struct Notification {
    std::string text;  // may be empty
    std::optional<std::string> child_session_id;
    std::optional<std::string> agent_name;
    bool operator==(const Notification&) const = default;
};

enum class EffectMatch { ChildSession, AgentName };

std::optional<Notification> notification(const HistoryEntry& entry);

// By child session id when the call records one and the report names one (the
// agent name is then not consulted), else by agent name ("/detail/input/agentName",
// else "/detail/input/agent").
std::optional<EffectMatch> effect_match(const Json& raw, const HistoryEntry& entry, const Notification& n);

}  // namespace qarv::transcript::subagent
