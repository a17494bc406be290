// Crash reporting: error-level log records and crashes become reports sent to
// the crash-report service, scrubbed of paths and tokens first.
//
//   init_pre_ready({{"entrypoint", "qarv-rs"}});       // interactive, when SENTRY_DSN is set
//   init_sentry(config.enable_telemetry, false, tags); // when the configuration arrives
//   init_sentry(false, true, {});                      // headless: never reports
//   install_panic_hook();                              // right after file logging
//   flush();                                           // on every way out, at most 5 s
//
// One client at most is installed (`GUARD`). While it is, every error record
// becomes one report carrying the record's message and only the fields
// `qarv_boundary`, `fatal`, `location` and `err`; every text is cut to 2,048
// bytes and an envelope is at most 64 KiB. Without SENTRY_DSN and with an empty
// built-in endpoint (the build setting QARV_SENTRY_DSN) nothing is sent.
//
// A crash is an uncaught exception ending in std::terminate, or an exception
// other than qarv::Error reaching the process entry: both are logged as
// "qarv-rs panicked: {}" with `qarv_boundary` "panic" and flushed. Fatal signals
// are not reported: nothing that could deliver a report is async-signal-safe.
#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/env.hpp"

namespace qarv::observability::logging {
struct Record;
}

namespace qarv::observability::sentry {

using Tags = std::map<std::string, std::string>;
using Json = nlohmann::ordered_json;

// How long `flush` waits for queued reports.
inline constexpr std::chrono::seconds kFlushLimit{5};

class Client;

// The installed client, if any. Held only to swap or copy the handle.
struct Guard {
    std::mutex mutex;
    std::shared_ptr<Client> client;
};
Guard& GUARD();

// The DSN from SENTRY_DSN when it is set, valid UTF-8 and not empty.
std::optional<std::string> env_dsn(const EnvLookup& env = process_env());
// The endpoint built into the program (empty unless the build set one).
std::string_view builtin_dsn();

// Switches reporting on (replacing the installed client and its tags) or off.
// True when a client is installed and will send. `builtin` stands for the
// built-in endpoint.
bool init_sentry(bool enabled, bool headless, const Tags& tags, const EnvLookup& env = process_env());
bool init_sentry(bool enabled, bool headless, const Tags& tags, const EnvLookup& env, std::string_view builtin);
// Removes and closes the installed client; false.
bool drop_client();
// Reporting before the session is ready, only when SENTRY_DSN is set.
void init_pre_ready(const Tags& tags, const EnvLookup& env = process_env());

// Waits until the installed client's reports are delivered, at most `limit`;
// returns at once without a client. Blocks the calling thread.
void flush(std::chrono::milliseconds limit = kFlushLimit);

// Installs the std::terminate handler that reports the crash, keeping the one
// installed before it.
void install_panic_hook();
// Logs an exception that reached the process entry as a crash, then flushes.
void report_uncaught(const std::exception_ptr& error);

// The crash-report layer of the logging pipeline: one report per error record
// while a client is installed. One atomic load when reporting is off.
void capture_record(const logging::Record& record);

// The event for one record, before the scrub (for tests: no stack).
Json make_event(const logging::Record& record, const Json& tags, std::string_view environment);
// The before-send step: every text scrubbed of held credentials (as
// "[Filtered]") and paths, user and breadcrumbs removed.
Json scrub_event(Json event);
Json before_send(Json event);

// True when a broken pipe, a full disk or EIO is among the error's causes
// (std::system_error values, also nested ones).
bool is_environmental(const std::exception_ptr& error);

}  // namespace qarv::observability::sentry
