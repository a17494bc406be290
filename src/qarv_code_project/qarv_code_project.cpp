#include "qarv_code_project/qarv_code_project.hpp"

namespace qarv::qarv_code_project {

void apply_event(app::App&, server::process::Client&, const server::json::Json&) {}

}  // namespace qarv::qarv_code_project
