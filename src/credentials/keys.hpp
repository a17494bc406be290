// Whether a model credential is configured before the app-server is asked.
#pragma once

#include "common/env.hpp"

namespace qarv::credentials {

// The environment variable holding the default provider's API key.
inline constexpr const char* kDefaultKeyVar = "ZORVANE_API_KEY";

// True when the default key variable is set and not empty, or else when
// QARV_ACTIVE_MODEL is set and not empty. The OS keyring is not consulted in
// this build; an unreachable keyring counts as no key anyway.
bool default_key_present(const EnvLookup& env = process_env());

}  // namespace qarv::credentials
