// The log threshold and where it comes from.
//
// The level in force is the first one found in this chain: the level chosen for
// this session (the log-level picker), else DEBUG when DEBUG_MODE is exactly
// "true", else LOG_LEVEL, else the configured level (the app-server's
// `logLevel`), else WARNING. Level names are DEBUG, INFO, WARNING, ERROR and
// CRITICAL ("WARN" is not one of them).
//
// The threshold itself is one atomic byte read by every record without a lock;
// it changes only through `apply_effective` (run by `init_file_logging` and by
// both setters), so a change of the environment takes effect at the next
// recomputation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarv::observability::level {

// A snapshot of the chain; `effective` is always one of the five names.
struct LogLevelChain {
    std::string effective;
    std::optional<std::string> session_override;
    std::optional<std::string> env_level;
    std::optional<std::string> config_level;
};

// Trims Unicode white space, upper-cases ASCII letters and returns the result
// when it is a level name; nothing otherwise.
std::optional<std::string> normalize(std::string_view text);

// DEBUG 10, INFO 20, WARNING 30, ERROR 40, CRITICAL 50; any other text 30.
std::uint8_t severity(std::string_view name);

// The environment's level: "DEBUG" when DEBUG_MODE is exactly "true", else the
// normalized LOG_LEVEL (which may be nothing), else nothing.
std::optional<std::string> env_log_level();

// The current chain; reads the environment anew.
LogLevelChain get_log_level_chain();

// Store the normalized text (nothing clears the value), then `apply_effective`.
void set_session_override(std::optional<std::string_view> text);
void set_config_log_level(std::optional<std::string_view> text);

// Recomputes the chain and stores the severity of its `effective` name.
void apply_effective();

// The threshold in force (30 until the first `apply_effective`).
std::uint8_t threshold() noexcept;

}  // namespace qarv::observability::level
