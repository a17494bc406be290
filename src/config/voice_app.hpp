// Voice mode as the runtime configuration switches it.
#pragma once

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::server::process {
class Client;
}

namespace qarv::voice_app {

// "/runtime/config/voiceModeEnabled", when it is a boolean, switches voice mode;
// switching it off cancels a running recording. Absent: unchanged.
void apply_runtime(app::App& app, const server::json::Json& runtime);
// The voice settings dialog saved `runtime`; the dialog is not built yet, so
// only the runtime value is applied.
void apply_saved(app::App& app, const server::json::Json& runtime, bool enabled, bool changed);

// Opens it from its slash command. Not built yet: the notice says so.
void open(app::App& app, server::process::Client& client);

}  // namespace qarv::voice_app
