// Stress runs (repeated scripted prompts for load testing).
#pragma once

namespace qarv::app {
struct App;
}

namespace qarv::commands::stress {

// True while a stress run is still going; no stress command exists yet.
bool running(const app::App& app);

}  // namespace qarv::commands::stress
