// Records of the approval callback: what the app-server asks consent for, and the
// answer sent back with "callback/result".
//
//   auto cb = record::decode<ApprovalCallback>(params["callback"]);   // or DecodeError
//   Json p = answer_params(session_id, cb->callback_id, ApprovalDecisionType::Deny);
//
// Decoding is strict about types and lenient about presence: unknown keys are skipped,
// a missing key takes its default, a known key of the wrong type (null included, except
// for "input") fails the whole callback, and every record also reads from a positional
// array of its fields (more elements than fields fail). A key named twice in one object
// also fails; the parsed value no longer shows the repeat, so the frame reader reports
// it and the caller passes it on (`decode_callback`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_approval {

using json::Json;

struct ApprovalDisplay {
    std::string status_text;  // "statusText": the loading label while the call waits
    bool operator==(const ApprovalDisplay&) const = default;
};

// The tool call that needs consent.
struct ApprovalEffect {
    std::string tool_name;  // "toolName"
    std::string kind;       // "kind": "shell", "file_edit", ...
    Json input;             // "input": the tool's arguments, unchanged (null when missing)
    ApprovalDisplay display;
    bool operator==(const ApprovalEffect&) const = default;
};

struct RequiredPermission {
    std::string label;
    bool operator==(const RequiredPermission&) const = default;
};

struct ApprovalDetail {
    ApprovalEffect effect;
    std::vector<RequiredPermission> required_permissions;  // "requiredPermissions"
    bool operator==(const ApprovalDetail&) const = default;
};

// The "callback" member of the "callback/call" params.
struct ApprovalCallback {
    std::string callback_id;  // "callbackId"
    std::string session_id;   // "sessionId"
    ApprovalDetail detail;
    bool operator==(const ApprovalCallback&) const = default;
};

// The decision numbers are the dialog's option rows.
enum class ApprovalDecisionType : std::uint8_t {
    Approve = 0,
    ApproveForSession = 1,
    ApprovePermanently = 2,
    Deny = 3,
};

// "approve", "approve_for_session", "approve_permanently", "deny".
std::string_view to_string(ApprovalDecisionType decision);

record::Result<ApprovalDisplay> decode_record(record::Tag<ApprovalDisplay>, const Json& value);
record::Result<ApprovalEffect> decode_record(record::Tag<ApprovalEffect>, const Json& value);
record::Result<RequiredPermission> decode_record(record::Tag<RequiredPermission>, const Json& value);
record::Result<ApprovalDetail> decode_record(record::Tag<ApprovalDetail>, const Json& value);
record::Result<ApprovalCallback> decode_record(record::Tag<ApprovalCallback>, const Json& value);

// The callback of forwarded "callback/call" params: `repeated_key` tells that the
// frame held an object naming one key twice, which fails the record.
record::Result<ApprovalCallback> decode_callback(const Json& callback, bool repeated_key);

// The params of "callback/result":
// {"sessionId","result":{"callbackId","error":null,"output":{"type":"approval",
//  "decision":{"type":D},"feedback":null}}}, in this order.
Json answer_params(std::string_view session_id, std::string_view callback_id, ApprovalDecisionType decision);

}  // namespace qarv::server::proto_approval
