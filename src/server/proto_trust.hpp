// Records of the workspace-trust exchange with the app-server.
//
//   Json p = encode(WorkspaceTrustStatusParams{cwd});          // {"cwd": "/x" | null}
//   Json d = encode(WorkspaceTrustDecisionParams{"trust_cwd", cwd, std::nullopt});
//   auto r = record::decode<WorkspaceTrustStatusResponse>(result);   // or DecodeError
//
// Params records always write every key, absent values as null. The result records
// skip unknown keys, take the defaults for missing ones (only "cwd" of the details is
// required), accept the positional array form, and refuse null where a value is
// expected (only "repoRoot" and "details" take null as "none").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/json.hpp"
#include "server/record.hpp"

namespace qarv::server::proto_trust {

using json::Json;

// "workspace/trust/status"
struct WorkspaceTrustStatusParams {
    std::optional<std::string> cwd;
};

// "workspace/trust/decision": decision is "trust_repo", "trust_cwd" or "decline".
struct WorkspaceTrustDecisionParams {
    std::string decision;
    std::optional<std::string> cwd;
    std::optional<std::string> session_id;
};

// What needs trusting: the folder, its repository and the configuration found there.
struct WorkspaceTrustDetails {
    std::string cwd;
    std::optional<std::string> repo_root;
    std::vector<std::string> detected_files;
    std::vector<std::string> repo_detected_files;
    bool repo_explicitly_untrusted = false;
    std::string settings_path;
    std::vector<std::string> available_decisions;
    bool operator==(const WorkspaceTrustDetails&) const = default;
};

// The result of "workspace/trust/status": no details means no decision is needed.
struct WorkspaceTrustStatusResponse {
    std::optional<WorkspaceTrustDetails> details;
    bool operator==(const WorkspaceTrustStatusResponse&) const = default;
};

Json encode(const WorkspaceTrustStatusParams& params);
Json encode(const WorkspaceTrustDecisionParams& params);

record::Result<WorkspaceTrustDetails> decode_record(record::Tag<WorkspaceTrustDetails>, const Json& value);
record::Result<WorkspaceTrustStatusResponse> decode_record(record::Tag<WorkspaceTrustStatusResponse>,
                                                           const Json& value);

}  // namespace qarv::server::proto_trust
