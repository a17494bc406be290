/*
 * Translates agent records between JSON and their C++ structs. decode_record is lenient about
 * missing fields and unknown words, while the encode functions write every field and use to_string
 * for the enum words, which must match those decode_record compares against.
 */
#include "server/proto_agents.hpp"

namespace qarv::server::proto_agents {

// Neutral leaves the switch for the shared return, so a value outside the enum also reads
// "neutral".
std::string_view to_string(AgentSafety safety) {
    switch (safety) {
        case AgentSafety::Safe: return "safe";
        case AgentSafety::Destructive: return "destructive";
        case AgentSafety::Yolo: return "yolo";
        case AgentSafety::Neutral: break;
    }
    return "neutral";
}

std::string_view to_string(AgentType type) {
    switch (type) {
        case AgentType::Agent: return "agent";
        case AgentType::Subagent: return "subagent";
        case AgentType::Other: break;
    }
    return "other";
}

record::Result<AgentSummary> decode_record(record::Tag<AgentSummary>, const Json& value) {
    record::RecordReader r(value, "AgentSummary");
    AgentSummary out;
    out.name = r.defaulted<std::string>("name");
    out.display_name = r.defaulted<std::string>("displayName");
    out.description = r.defaulted<std::string>("description");
    // A missing safety becomes "neutral", which matches no branch and, like an unknown word,
    // leaves the struct's initial value in place.
    const std::string safety = r.defaulted<std::string>("safety", "neutral");
    if (safety == "safe") out.safety = AgentSafety::Safe;
    else if (safety == "destructive") out.safety = AgentSafety::Destructive;
    else if (safety == "yolo") out.safety = AgentSafety::Yolo;
    // Missing means a primary agent; an unknown kind is Other.
    const std::string type = r.defaulted<std::string>("agentType", "agent");
    // Unknown kinds lose their name: "planner" decodes to Other and is encoded again as "other".
    if (type == "agent") out.agent_type = AgentType::Agent;
    else if (type == "subagent") out.agent_type = AgentType::Subagent;
    else out.agent_type = AgentType::Other;
    return r.finish(std::move(out));
}

Json encode(const AgentSummary& profile) {
    Json out = Json::object();
    out["name"] = profile.name;
    out["displayName"] = profile.display_name;
    out["description"] = profile.description;
    out["safety"] = to_string(profile.safety);
    out["agentType"] = to_string(profile.agent_type);
    return out;
}

// Both keys are written even when their strings are empty, in this order, since Json keeps
// insertion order.
Json encode(const AgentSwitchParams& params) {
    Json out = Json::object();
    out["sessionId"] = params.session_id;
    out["agentName"] = params.agent_name;
    return out;
}

}  // namespace qarv::server::proto_agents
