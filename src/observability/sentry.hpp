// Crash reporting's entry points at start-up and exit.
//
// Reports are not sent yet: the client that would deliver them is not part of
// this build, so starting crash reporting only notes that a DSN was given and
// flushing returns at once. `is_environmental` is complete: the event loop uses
// it to log failures caused by the machine (a closed pipe, a full disk, an I/O
// error) at WARN rather than as program faults.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>

#include "common/env.hpp"

namespace qarv::observability::sentry {

using Tags = std::map<std::string, std::string>;

// The DSN from SENTRY_DSN when it is set and not empty.
std::optional<std::string> env_dsn(const EnvLookup& env = process_env());

// Starts crash reporting before the session is ready when a DSN is configured.
void init_pre_ready(const Tags& tags, const EnvLookup& env = process_env());

// Turns crash reporting on or off once the configuration is known.
void init_sentry(bool enabled, const Tags& tags);
// Waits for pending reports (none can be pending yet); safe to call repeatedly.
void flush();

// True when a broken pipe, a full disk or EIO is among the error's causes
// (std::system_error values, also nested ones).
bool is_environmental(const std::exception_ptr& error);

}  // namespace qarv::observability::sentry
