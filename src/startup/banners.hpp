// The notices shown once the session is ready: what's new, the editor-extension
// invitation, untrusted project configuration.
#pragma once

#include "server/json.hpp"

namespace qarv::server::process {
class Client;
}
namespace qarv::app {
struct App;
}

namespace qarv::startup::banners {

// Mounts the start-up notices for this runtime. Not built yet: none is shown.
void mount(app::App& app, const server::json::Json& runtime, server::process::Client& client);

}  // namespace qarv::startup::banners
