#include "config/model_picker.hpp"

#include "commands/dispatch.hpp"

#include "observability/log.hpp"

namespace qarv::model_picker {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::model_picker", "result dropped", {});
}

void apply_runtime(app::App&, const server::json::Json&) {}

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/model"); }

}  // namespace qarv::model_picker
