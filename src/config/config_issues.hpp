// Toasts about the app-server's configuration: issues found in the settings
// files and validation warnings, shown once per handshake when the session
// becomes ready.
#pragma once

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::config_issues {

// One warning toast per element of "/runtime/issues" ("file", a line break,
// "message") and per string of "/runtime/config/validationWarnings".
void show_config_issues(app::App& app, const server::json::Json& runtime);

}  // namespace qarv::config_issues
