// Agent profiles as the app-server reports them.
//
//   AgentSummary            one profile: name, display name, description, safety, type
//   record::decode<AgentSummary>(json)
//                           reads a profile from an object (unknown members ignored) or
//                           from its positional array form (at most five elements);
//                           a missing string is empty, a missing safety neutral, a
//                           missing type Agent; an unknown safety string is Neutral, an
//                           unknown type string Other; a non-string value fails
//   encode(profile)         the object with all five keys, in declaration order
//   encode(AgentSwitchParams{"s1", "plan"})
//                           {"sessionId":"s1","agentName":"plan"}, the params of
//                           "session/agent/update"
#pragma once

#include <string>
#include <string_view>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_agents {

using json::Json;

enum class AgentSafety { Safe, Neutral, Destructive, Yolo };
enum class AgentType { Agent, Subagent, Other };

std::string_view to_string(AgentSafety safety);
std::string_view to_string(AgentType type);

struct AgentSummary {
    std::string name;
    std::string display_name;
    std::string description;
    AgentSafety safety = AgentSafety::Neutral;
    AgentType agent_type = AgentType::Agent;
    bool operator==(const AgentSummary&) const = default;
};

// The params of "session/agent/update"; written only.
struct AgentSwitchParams {
    std::string session_id;
    std::string agent_name;
};

record::Result<AgentSummary> decode_record(record::Tag<AgentSummary>, const Json& value);
Json encode(const AgentSummary& profile);
Json encode(const AgentSwitchParams& params);

}  // namespace qarv::server::proto_agents
