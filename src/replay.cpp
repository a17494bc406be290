/*
 * Replaces the footer's working directory and process label with fixed text while
 * QARV_REPLAY_FIXTURE is set; otherwise both pass through unchanged.
 */
#include "replay.hpp"

namespace qarv::replay {

bool replaying(const EnvLookup& env) { return env("QARV_REPLAY_FIXTURE").has_value(); }

std::string footer_cwd(std::string cwd, const EnvLookup& env) {
    return replaying(env) ? std::string("/test/workdir") : cwd;
}

std::string footer_pid_label(std::string label, const EnvLookup& env) {
    return replaying(env) ? std::string(" [PID 0]") : label;
}

}  // namespace qarv::replay
