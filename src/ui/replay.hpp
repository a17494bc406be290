// Fixed bottom-bar texts while a scripted replay runs (QARV_REPLAY_FIXTURE set,
// any value, read at every call), so recorded screens do not depend on the machine.
#pragma once

#include <string>

#include "common/env.hpp"

namespace qarv::ui::replay {

bool replaying(const EnvLookup& env = process_env());

// "/test/workdir" while replaying, else `cwd` unchanged.
std::string footer_cwd(std::string cwd, const EnvLookup& env = process_env());
// " [PID 0]" while replaying, else `label` unchanged.
std::string footer_pid_label(std::string label, const EnvLookup& env = process_env());

// The preview notice shows except in replay runs without QARV_TEST_SHOW_TUI_HINT.
bool show_tui_hint(const EnvLookup& env = process_env());

}  // namespace qarv::ui::replay
