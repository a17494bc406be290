// Linking the repository to a remote project.
#pragma once

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::qarv_code_project {

// Opens the remote-project picker. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);

}  // namespace qarv::qarv_code_project
