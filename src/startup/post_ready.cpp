#include "startup/post_ready.hpp"

namespace qarv::post_ready {

void fetch(app::App&, server::process::Client&, bool) {}

}  // namespace qarv::post_ready
