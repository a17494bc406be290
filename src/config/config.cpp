#include "config/config.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::config {

void apply_loaded(app::App& app, config_fields::Loaded) {
    app.config_screen.waiting_for_fields = false;
    observability::log(observability::Level::Debug, "qarv_rs::config", "loaded fields dropped", {});
}

}  // namespace qarv::config
