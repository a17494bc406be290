// The params of "session/stop", the one request that ends a session.
//
//   client.request("session/stop", types::encode(types::SessionStopParams{id}));
#pragma once

#include <string>

#include "server/json.hpp"

namespace qarv::server::types {

// {"sessionId"}; the interactive exit also writes "reason" as null.
struct SessionStopParams {
    std::string session_id;
    bool null_reason = false;
};

json::Json encode(const SessionStopParams& params);

}  // namespace qarv::server::types
