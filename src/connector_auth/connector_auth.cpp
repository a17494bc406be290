#include "connector_auth/connector_auth.hpp"

#include "observability/log.hpp"

namespace qarv::connector_auth {

void open(app::App&, server::process::Client&, const std::string&) {
    observability::log(observability::Level::Debug, "qarv_rs::connector_auth", "sign-in screen not built", {});
}

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::connector_auth", "result dropped", {});
}

}  // namespace qarv::connector_auth
