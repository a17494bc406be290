#include "rewind/rewind.hpp"

#include "commands/dispatch.hpp"

#include "observability/log.hpp"

namespace qarv::rewind {

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::rewind", "result dropped", {});
}

void start(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/rewind"); }

void prev(app::App&, server::process::Client&) {}

}  // namespace qarv::rewind
