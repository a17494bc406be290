#include "qarv_code_project/qarv_code_project.hpp"

#include "commands/dispatch.hpp"

namespace qarv::qarv_code_project {

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/remote-project"); }

void apply_event(app::App&, server::process::Client&, const server::json::Json&) {}

}  // namespace qarv::qarv_code_project
