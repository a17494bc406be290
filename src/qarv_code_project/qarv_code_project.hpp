// Remote projects: the picker that links the repository to a remote project.
#pragma once

#include "server/json.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::qarv_code_project {

// Opens the remote-project picker. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);
// The reply of a remote-project request; the picker is not built yet: dropped.
void apply_event(app::App& app, server::process::Client& client, const server::json::Json& reply);

}  // namespace qarv::qarv_code_project
