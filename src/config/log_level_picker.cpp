#include "config/log_level_picker.hpp"

#include "commands/dispatch.hpp"

#include "observability/log.hpp"

namespace qarv::log_level_picker {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::log_level_picker", "result dropped", {});
}

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/log-level"); }

}  // namespace qarv::log_level_picker
