#include "config/config_issues.hpp"

namespace qarv::config_issues {

void show_config_issues(app::App&, const server::json::Json&) {}

}  // namespace qarv::config_issues
