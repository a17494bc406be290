#include "config/model_picker.hpp"

#include "observability/log.hpp"

namespace qarv::model_picker {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::model_picker", "result dropped", {});
}

void apply_runtime(app::App&, const server::json::Json&) {}

}  // namespace qarv::model_picker
