/*
 * Builds the params object, leaving "reason" out unless null_reason asks for an explicit null.
 */
#include "server/session_stop.hpp"

namespace qarv::server::types {

json::Json encode(const SessionStopParams& params) {
    json::Json out = json::Json::object();
    out["sessionId"] = params.session_id;
    if (params.null_reason) out["reason"] = nullptr;
    return out;
}

}  // namespace qarv::server::types
