// A fixed "now" for scripted replays, so that relative times draw the same on
// every run.
#pragma once

#include <cstdint>
#include <optional>

#include "common/env.hpp"

namespace qarv::utils {

// QARV_REPLAY_NOW_MS (Unix milliseconds: unsigned decimal, one leading "+"
// allowed) when QARV_REPLAY_FIXTURE is set (even to ""); otherwise nothing.
std::optional<std::uint64_t> replay_now_ms(const EnvLookup& env = process_env());

// True when the run is a scripted replay: QARV_REPLAY_FIXTURE is set, to any value.
bool is_replaying(const EnvLookup& env = process_env());

}  // namespace qarv::utils
