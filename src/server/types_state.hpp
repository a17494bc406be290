// Session state and small results read from the app-server, each with
// record::decode<X>(json). Included by server/types.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <tl/expected.hpp>

#include "server/json.hpp"
#include "server/raw_json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_children {
struct PublicChildSession;
}

namespace qarv::server::types {

using json::Json;

// --- Session state ---------------------------------------------------------------
//
// Records read from objects or positional arrays. Optional members take null as
// absent; members with a default take it when missing and refuse null.

// Token totals; every count 0 when missing.
struct TokenUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t total_tokens = 0;
    bool operator==(const TokenUsage&) const = default;
};

struct PublicSessionWorktree {
    std::string name;
    std::string branch;
    std::string path;
    bool created = false;
    bool operator==(const PublicSessionWorktree&) const = default;
};

struct PublicSession {
    std::string id;  // required
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<PublicSessionWorktree> worktree;
    std::optional<TokenUsage> token_usage;
    bool operator==(const PublicSession&) const = default;
};

// Present while the app-server retries a turn; every member required.
struct PublicRetryState {
    std::string turn_id;
    std::string category;
    std::string detail;
    bool operator==(const PublicRetryState&) const = default;
};

struct PublicSessionState {
    std::uint64_t event_id = 0;  // required
    PublicSession session;       // required
    // Raw history entry objects, each as the line reader kept it (compact text).
    std::optional<std::vector<raw_json::RawJson>> history;
    std::optional<std::string> history_before_cursor;
    std::optional<std::vector<Json>> turns;  // raw turn objects
    std::optional<Json> turn_queue;          // raw queue
    std::optional<PublicRetryState> retrying;
    std::vector<proto_children::PublicChildSession> child_sessions;  // null refused
};

struct WorkspaceUntrustedConfigResponse {
    std::vector<std::string> dirs;
    std::string settings_path;
};

struct FeedbackShouldShowResponse {
    bool show = false;  // required
    std::optional<std::uint64_t> snooze_duration_seconds;
};

struct NarrationSummarizeResponse {
    std::optional<std::string> summary;
};

struct WorktreeRemoveResponse {
    std::string outcome;  // "removed", "kept_dirty", "kept_error", "kept_in_use", ...
    std::optional<std::string> root;
    std::optional<std::string> branch;
    bool branch_deleted = false;
    std::vector<std::string> reasons;
    std::optional<bool> branch_created;
    std::optional<std::uint32_t> holders;
};

record::Result<TokenUsage> decode_record(record::Tag<TokenUsage>, const Json& value);
record::Result<PublicSessionWorktree> decode_record(record::Tag<PublicSessionWorktree>, const Json& value);
record::Result<PublicSession> decode_record(record::Tag<PublicSession>, const Json& value);
record::Result<PublicRetryState> decode_record(record::Tag<PublicRetryState>, const Json& value);
record::Result<PublicSessionState> decode_record(record::Tag<PublicSessionState>, const Json& value);
record::Result<WorkspaceUntrustedConfigResponse> decode_record(record::Tag<WorkspaceUntrustedConfigResponse>,
                                                               const Json& value);
// decode<PublicSessionState> of a value that is no longer needed: the history
// entries are moved out of it instead of copied, so a long history exists once.
// The same result and the same errors as decode<PublicSessionState>.
record::Result<PublicSessionState> take_state(Json&& value);
record::Result<FeedbackShouldShowResponse> decode_record(record::Tag<FeedbackShouldShowResponse>, const Json& value);
record::Result<NarrationSummarizeResponse> decode_record(record::Tag<NarrationSummarizeResponse>, const Json& value);
record::Result<WorktreeRemoveResponse> decode_record(record::Tag<WorktreeRemoveResponse>, const Json& value);

}  // namespace qarv::server::types
