#include "config/theme_picker.hpp"

#include "commands/dispatch.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::theme_picker {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::theme_picker", "result dropped", {});
}

void preview(app::App& app) { app.theme_picker.preview_deadline.reset(); }

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/theme"); }

}  // namespace qarv::theme_picker
