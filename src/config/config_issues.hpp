// Toasts about the app-server's configuration: issues found in the settings
// files and validation warnings.
#pragma once

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::config_issues {

// Raises the toasts for the runtime value's configuration issues. Reading the
// issues is not built yet: nothing is shown.
void show_config_issues(app::App& app, const server::json::Json& runtime);

}  // namespace qarv::config_issues
