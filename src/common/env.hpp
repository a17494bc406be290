// Reading the process environment through a replaceable lookup, so that code
// which depends on environment variables can be driven by a table in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarv {

// The value of an environment variable as raw bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The lookup that reads the real process environment at every call.
const EnvLookup& process_env();

}  // namespace qarv
