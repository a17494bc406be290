#include "mcp/mcp_oauth.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::mcp_oauth {

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::mcp_oauth", "result dropped", {});
}

void open(app::App&, server::process::Client&, const std::string&) {
    observability::log(observability::Level::Debug, "qarv_rs::mcp_oauth", "sign-in screen not built", {});
}

void dismiss(app::App& app) {
    app.mcp_oauth.open = false;
    ++app.mcp_oauth.attempt;
}

void on_auth_url(app::App& app, std::string url) {
    app.mcp_oauth.auth_url = std::move(url);
    app.mcp_oauth.status = "Waiting for browser sign-in...";
}

}  // namespace qarv::mcp_oauth
