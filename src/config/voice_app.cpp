#include "config/voice_app.hpp"

#include "commands/dispatch.hpp"

#include "event_loop/app.hpp"
#include "startup/reads.hpp"

namespace qarv::voice_app {

void apply_runtime(app::App& app, const server::json::Json& runtime) {
    const auto* enabled = startup::reads::value_at(runtime, "/runtime/config/voiceModeEnabled");
    if (enabled == nullptr || !enabled->is_boolean()) return;
    app.voice.enabled = enabled->get<bool>();
    if (!app.voice.enabled) app.cancel_recording();
}

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/voice"); }

void apply_saved(app::App& app, const server::json::Json& runtime, bool, bool) { apply_runtime(app, runtime); }

}  // namespace qarv::voice_app
