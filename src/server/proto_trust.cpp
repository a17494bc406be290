/*
 * Converts the workspace trust records between structs and JSON: the encode overloads build
 * request params, and the decode_record overloads read results through a RecordReader, whose
 * finish gives the record or an error.
 */
#include "server/proto_trust.hpp"

namespace qarv::server::proto_trust {

namespace {

// Both branches are spelled as Json so that the conditional has one type; an absent text becomes
// null, while a present but empty one stays "".
Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json encode(const WorkspaceTrustStatusParams& params) {
    Json out = Json::object();
    out["cwd"] = or_null(params.cwd);
    return out;
}

Json encode(const WorkspaceTrustDecisionParams& params) {
    Json out = Json::object();
    out["decision"] = params.decision;
    out["cwd"] = or_null(params.cwd);
    out["sessionId"] = or_null(params.session_id);
    return out;
}

record::Result<WorkspaceTrustDetails> decode_record(record::Tag<WorkspaceTrustDetails>, const Json& value) {
    record::RecordReader r(value, "WorkspaceTrustDetails");
    WorkspaceTrustDetails details;
    // The reader is told only key names, so for the array form the order of these reads fixes the
    // positions: "cwd" is element 0, "repoRoot" element 1.
    details.cwd = r.required<std::string>("cwd");
    details.repo_root = r.optional<std::string>("repoRoot");
    details.detected_files = r.defaulted<std::vector<std::string>>("detectedFiles");
    details.repo_detected_files = r.defaulted<std::vector<std::string>>("repoDetectedFiles");
    details.repo_explicitly_untrusted = r.defaulted<bool>("repoExplicitlyUntrusted", false);
    details.settings_path = r.defaulted<std::string>("settingsPath");
    details.available_decisions = r.defaulted<std::vector<std::string>>("availableDecisions");
    return r.finish(std::move(details));
}

record::Result<WorkspaceTrustStatusResponse> decode_record(record::Tag<WorkspaceTrustStatusResponse>,
                                                           const Json& value) {
    record::RecordReader r(value, "WorkspaceTrustStatusResponse");
    WorkspaceTrustStatusResponse response;
    response.details = r.optional<WorkspaceTrustDetails>("details");
    return r.finish(std::move(response));
}

}  // namespace qarv::server::proto_trust
