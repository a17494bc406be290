/*
 * Turns the JSON of an approval request into nested structs, and a decision into the JSON that
 * answers it. Decoding runs from ApprovalCallback through ApprovalDetail down to ApprovalEffect
 * and its ApprovalDisplay; each record has its own decode_record, chosen by Tag. answer_params
 * goes the other way and takes the session and callback ids as arguments, since nothing is kept
 * here between the request and its answer.
 */
#include "server/proto_approval.hpp"

#include <utility>

namespace qarv::server::proto_approval {

std::string_view to_string(ApprovalDecisionType decision) {
    switch (decision) {
        case ApprovalDecisionType::Approve:
            return "approve";
        case ApprovalDecisionType::ApproveForSession:
            return "approve_for_session";
        case ApprovalDecisionType::ApprovePermanently:
            return "approve_permanently";
        // Deny leaves the switch to share the last return, so a number outside the enumeration,
        // say a cast 7, also yields "deny" and never a form of consent.
        case ApprovalDecisionType::Deny:
            break;
    }
    return "deny";
}

record::Result<ApprovalDisplay> decode_record(record::Tag<ApprovalDisplay>, const Json& value) {
    record::RecordReader r(value, "ApprovalDisplay");
    ApprovalDisplay display;
    display.status_text = r.defaulted<std::string>("statusText");
    return r.finish(std::move(display));
}

record::Result<ApprovalEffect> decode_record(record::Tag<ApprovalEffect>, const Json& value) {
    record::RecordReader r(value, "ApprovalEffect");
    ApprovalEffect effect;
    // The reads follow the field order that the array form uses, toolName first and display last,
    // so a new field belongs at the end.
    effect.tool_name = r.defaulted<std::string>("toolName");
    effect.kind = r.defaulted<std::string>("kind");
    // Read as raw Json, so an explicit null decodes and looks the same as a missing key.
    effect.input = r.defaulted<Json>("input", Json(nullptr));
    effect.display = r.defaulted<ApprovalDisplay>("display");
    return r.finish(std::move(effect));
}

record::Result<RequiredPermission> decode_record(record::Tag<RequiredPermission>, const Json& value) {
    record::RecordReader r(value, "RequiredPermission");
    RequiredPermission permission;
    permission.label = r.defaulted<std::string>("label");
    return r.finish(std::move(permission));
}

record::Result<ApprovalDetail> decode_record(record::Tag<ApprovalDetail>, const Json& value) {
    record::RecordReader r(value, "ApprovalDetail");
    ApprovalDetail detail;
    detail.effect = r.defaulted<ApprovalEffect>("effect");
    detail.required_permissions = r.defaulted<std::vector<RequiredPermission>>("requiredPermissions");
    return r.finish(std::move(detail));
}

record::Result<ApprovalCallback> decode_record(record::Tag<ApprovalCallback>, const Json& value) {
    record::RecordReader r(value, "ApprovalCallback");
    ApprovalCallback callback;
    callback.callback_id = r.defaulted<std::string>("callbackId");
    callback.session_id = r.defaulted<std::string>("sessionId");
    callback.detail = r.defaulted<ApprovalDetail>("detail");
    return r.finish(std::move(callback));
}

// The flag is tested before the value is looked at, so a repeated key fails even a callback that
// would otherwise decode.
record::Result<ApprovalCallback> decode_callback(const Json& callback, bool repeated_key) {
    // Which key repeated is no longer known once the value is built.
    if (repeated_key) return tl::unexpected(record::DecodeError{"duplicate field in callback params"});
    return record::decode<ApprovalCallback>(callback);
}

// Builds from the innermost object outwards and moves each finished part into its parent, so a
// part must be complete before its move.
Json answer_params(std::string_view session_id, std::string_view callback_id, ApprovalDecisionType decision) {
    Json decision_object = Json::object();
    decision_object["type"] = to_string(decision);
    Json output = Json::object();
    output["type"] = "approval";
    output["decision"] = std::move(decision_object);
    // Written as null rather than left out, like "error" below, so both keys are present whatever
    // the decision.
    output["feedback"] = nullptr;
    Json result = Json::object();
    result["callbackId"] = callback_id;
    result["error"] = nullptr;
    result["output"] = std::move(output);
    Json params = Json::object();
    params["sessionId"] = session_id;
    params["result"] = std::move(result);
    return params;
}

}  // namespace qarv::server::proto_approval
