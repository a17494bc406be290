// The hint for users of the preview build, printed after a crash or a fatal
// error while QARV_TUI_ROLLOUT is exactly "1" (read at every call).
#pragma once

#include <string>

#include "common/env.hpp"

namespace qarv::rollout {

bool preview_enabled(const EnvLookup& env = process_env());

// One line: where to report the error and how to switch back to the classic front end.
std::string preview_hint();

// When the preview switch is on, wraps the current terminate handler so that a
// crash also shows the hint on standard error, after the wrapped handler's
// report (which ends in abort(), where the hint is written).
void install_panic_hint();

// When the preview switch is on, writes the hint and "\n" to standard error.
void print_fallback_hint();

}  // namespace qarv::rollout
