// The app-server's launch command, chosen from the environment once at start-up,
// and the start-up timing recorder.
//
// Launch precedence: the replay program (QARV_REPLAY_BIN while
// QARV_REPLAY_FIXTURE is set), then QARV_APP_SERVER_CMD split into shell words,
// then QARV_APP_SERVER_BIN with HARNESS_ARGS, then `uv run --quiet
// qarv-app-server --experimental-harness`. The working directory is the base
// directory, or QARV_APP_SERVER_CWD (relative values joined onto the base).
//
// StartupRecorder, switched on by a non-empty QARV_STARTUP_TIMINGS, prints one
// "qarv-startup {stage}={ms}ms" line per recorded stage on standard error. The
// stages are the five of start-up: process_entry, cli_parsed, terminal_ready,
// first_draw and child_spawned. Finer instants that the benchmarks read are
// kept apart and written, in the same form, to the file QARV_STARTUP_INSTANTS
// names.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/env.hpp"
#include "server/process.hpp"

namespace qarv::startup::launch {

using server::process::Launch;
using Clock = std::chrono::steady_clock;

inline const std::array<std::string_view, 1> HARNESS_ARGS = {"--experimental-harness"};

// Reads the launch variables through `env`; `base` is the directory the program
// was started in. Never fails.
Launch launch_from_env(const std::string& base, const EnvLookup& env = process_env());

Launch resolve_launch(std::optional<std::string> command, std::optional<std::string> program_file,
                      std::optional<std::string> replay_program, bool replay, std::filesystem::path cwd);

std::filesystem::path resolve_launch_cwd(const std::string& base, const std::optional<std::string>& raw);

// Splits a command line into words as a POSIX shell does, without expansions:
// blanks separate words; single quotes, double quotes and backslashes quote.
// Nothing on an unterminated quote or a trailing backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// The start-up timing recorder. Creating the first one fixes process_start().
class StartupRecorder {
public:
    using Stage = std::pair<const char*, Clock::time_point>;

    explicit StartupRecorder(const EnvLookup& env = process_env());

    // Appends (stage, now) when enabled; otherwise does nothing.
    void record(const char* stage);
    // Appends (instant, now) when QARV_STARTUP_INSTANTS names a file; never
    // part of the report.
    void mark(const char* instant);
    // Prints the report on standard error when enabled, and writes the
    // instants to their file when one is named.
    void flush() const;

    bool enabled() const { return enabled_; }
    Clock::time_point start() const { return start_; }
    const std::vector<Stage>& stages() const { return stages_; }
    const std::vector<Stage>& instants() const { return instants_; }

private:
    std::vector<Stage> stages_;
    std::vector<Stage> instants_;
    std::optional<std::string> instants_file_;
    Clock::time_point start_;
    bool enabled_;
};

// The report lines: "qarv-startup {stage}={ms}ms\n" each, milliseconds from
// `start` truncated, 0 for a stage before `start`.
std::string format_startup_report(Clock::time_point start, const std::vector<StartupRecorder::Stage>& stages);

// Process-wide set-once instants: the start of the first recorder and the first
// drawn frame. The first writer wins.
std::optional<Clock::time_point> process_start();
std::optional<Clock::time_point> first_draw();
void mark_first_draw();

}  // namespace qarv::startup::launch
