// Rewriting a group's single server queue item so that it carries all its
// members ("session/turn/queue/replace"). At most one replacement per group is
// in flight; the group's revision tells its result whether the group changed.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "message_queue/model.hpp"
#include "server/types.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::replacement {

// Starts a replacement of `group` when there is a session, the group's server
// id is known and no replacement of it is in flight.
void replace_group(app::App& app, server::process::Client& client, const std::string& group);
// Accepted for any result, NotFound for the error code "not_found", otherwise
// Failed (logged).
asio::awaitable<events::ReplaceOutcome> replace_request(std::shared_ptr<server::process::Client> client,
                                                        std::string method,
                                                        server::types::TurnQueueReplaceParams params);

}  // namespace qarv::message_queue::replacement
