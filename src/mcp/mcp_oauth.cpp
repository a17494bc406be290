#include "mcp/mcp_oauth.hpp"

#include "observability/log.hpp"

namespace qarv::mcp_oauth {

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::mcp_oauth", "result dropped", {});
}

}  // namespace qarv::mcp_oauth
