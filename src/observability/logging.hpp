// The logging pipeline behind `observability::log`: one process-wide file layer
// (writer filter, line formatter, size-capped file) and the crash-report layer.
//
//   init_file_logging(log_file());    // once, early in start-up
//
// File lines look like
//   2025-06-01T10:20:30.123456Z 4242  WARN qarv_rs::server::reader: bad frame len=12 err="eof"
// time stamp in UTC with microseconds (or "<unknown time>"), process id, level
// right-aligned in five columns, target, ": ", the message with the escapes of a
// text value (no quotes), then each field as " name=value": text values quoted
// with escapes, display values as they are, numbers and booleans plain. The
// escapes (\n, \r, \t, \\, \u{1b}, ...) cover every C0 and C1 control and DEL,
// so that a record is one line and holds nothing a terminal showing it acts on.
// Records whose target is "app_server" (the app-server's standard error) pass
// the filter whatever the threshold; others pass when their severity (trace and
// debug 10, info 20, warn 30, error 40) reaches the threshold of `level`.
//
// No secret reaches a sink: the value of a field whose name contains "key",
// "token", "secret", "password", "authorization" or "cookie" (any case) is
// replaced by "[REDACTED]", and bearer tokens and "sk-" keys are cut out of the
// message and of every text value.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "observability/log.hpp"

namespace qarv::observability::logging {

// The target that always passes the file filter.
inline constexpr std::string_view kAppServerTarget = "app_server";
inline constexpr std::string_view kRedacted = "[REDACTED]";

// One record on its way to the sinks; secrets are already redacted.
struct Record {
    Level level;
    std::string_view target;
    std::string message;
    std::vector<Field> fields;
};

// The program home joined with "logs/qarv-rs.log"; nothing without a home.
std::optional<std::filesystem::path> log_file();

// Applies the level chain and, the first time it is called, installs the
// pipeline: the file layer when `path` is given and can be opened (failures are
// dropped silently, refusals kept for `file_refusal`), and the crash-report
// layer. Later calls only re-apply the level chain.
void init_file_logging(std::optional<std::filesystem::path> path);

// The warning to show when the log's place was refused (a program home or logs
// folder that another user owns or others may write, a log file that is a link
// or not a plain file of this user): "Not writing the log file: {why}". The
// session runs on without a log file.
std::optional<std::string> file_refusal();

// Severity of a record's level, for the comparison with the threshold.
std::uint8_t record_severity(Level level) noexcept;
// The file's writer filter.
bool passes_filter(Level level, std::string_view target) noexcept;

// True when the field's value must not be logged.
bool is_secret_field(std::string_view name);
// `text` with the credentials this process holds (common/secrets.hpp), bearer
// tokens and "sk-" keys replaced by "[REDACTED]".
std::string redact_text(std::string_view text);
// Builds the record the sinks see, redaction applied.
Record make_record(Level level, std::string_view target, std::string_view message,
                   std::span<const Field> fields);

// The message and the fields, as written after "target: ".
std::string format_body(const Record& record);
// One whole file line, with its newline; no time stamp reads "<unknown time>".
std::string format_line(const Record& record,
                        std::optional<std::chrono::system_clock::time_point> when, long pid);

// The crash-report layer: receives every error-level record and, while a
// crash-report client is installed, makes a report of it.
void sentry_layer(const Record& record);

// The entry point of `observability::log`.
void dispatch(Level level, std::string_view target, std::string_view message,
              std::span<const Field> fields);
// True when the file layer is installed and the record passes its filter.
bool file_enabled(Level level, std::string_view target) noexcept;

// What a `Capture` keeps of each record.
struct CapturedRecord {
    Level level;
    std::string target;
    std::string message;
    std::string body;  // as `format_body` writes it
};

// While alive, sees every record logged anywhere in the process, unfiltered
// and redacted. For tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<CapturedRecord> records() const;
    // Records of one target only.
    std::vector<CapturedRecord> records(std::string_view target) const;

private:
    friend void dispatch(Level, std::string_view, std::string_view, std::span<const Field>);
    void add(CapturedRecord record);

    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

}  // namespace qarv::observability::logging
