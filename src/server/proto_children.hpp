// Child sessions (subagents) as the app-server reports them.
//
//   SessionStatus          running, blocked, failed, archived, idle or unknown;
//                          session_status_from_tag(tag); decoding never fails
//   PublicChildSession     one child session; context_tokens()
//   ChildSessionUpdatedParams   the params of "session/childSessionUpdated"
//   record::decode<PublicChildSession>(v), record::decode<SessionStatus>(v),
//   record::decode<ChildSessionUpdatedParams>(v)
//
// A child session is an object with "id", "name", "agentType", "status", "createdAt"
// and "updatedAt" required, "tokenUsage" (all counts 0 when missing, null refused) and
// "contextUsage" (null or missing: none); or an array of exactly those eight values in
// that order. The notification's params are {"childSession": PublicChildSession}
// (other members ignored), or an array of that one value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/types.hpp"

namespace qarv::server::proto_children {

enum class SessionStatus { running, blocked, failed, archived, idle, unknown };

// Exact, case-sensitive; any other tag is unknown.
SessionStatus session_status_from_tag(std::string_view tag);

struct PublicChildSession {
    std::string id;
    std::string name;
    std::string agent_type;
    SessionStatus status = SessionStatus::unknown;
    types::TokenUsage token_usage;
    std::optional<types::TokenUsage> context_usage;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    // The context window in use: contextUsage's total, 0 without one.
    std::uint64_t context_tokens() const { return context_usage ? context_usage->total_tokens : 0; }
    bool operator==(const PublicChildSession&) const = default;
};

struct ChildSessionUpdatedParams {
    PublicChildSession child_session;
};

// Any value: an object whose string "type" names a known status, else unknown.
record::Result<SessionStatus> decode_record(record::Tag<SessionStatus>, const json::Json& value);
record::Result<PublicChildSession> decode_record(record::Tag<PublicChildSession>, const json::Json& value);
record::Result<ChildSessionUpdatedParams> decode_record(record::Tag<ChildSessionUpdatedParams>, const json::Json& value);

}  // namespace qarv::server::proto_children
