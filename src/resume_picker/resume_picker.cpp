#include "resume_picker/resume_picker.hpp"

#include "observability/log.hpp"

namespace qarv::resume_picker {

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::resume_picker", "result dropped", {});
}

}  // namespace qarv::resume_picker
