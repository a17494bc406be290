#include "startup/banners.hpp"

namespace qarv::startup::banners {

void mount(app::App&, const server::json::Json&, server::process::Client&) {}

}  // namespace qarv::startup::banners
