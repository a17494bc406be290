// Plain console output written outside the full screen: the fatal error line,
// the summary printed when an interactive session ends, and the rules by which
// such output is styled. Everything writes straight to stdout or stderr, best
// effort; the `*_line`/`*_message` functions build the exact bytes.
//
// Styling: output is styled only when the stream is a terminal, NO_COLOR is
// unset or empty and TERM (trimmed, lower-cased) is neither "dumb" nor
// "unknown"; the rich 256-colour form is used when COLORTERM is "24bit" or
// "truecolor" or TERM ends in "-256color"/"-kitty" (or is "kitty"), else the
// basic form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/env.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::session_exit {

inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kOrangeRich = "\x1b[1;38;5;208m";
inline constexpr std::string_view kOrangeBasic = "\x1b[1;91m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kReset = "\x1b[0m";

// NO_COLOR set to a non-empty valid text.
bool no_color(const EnvLookup& env = process_env());
// TERM, trimmed and lower-cased, is "dumb" or "unknown".
bool dumb_term(const EnvLookup& env = process_env());
// The escape code to use, or nothing.
std::optional<std::string_view> color_span(bool enabled, std::string_view rich, std::string_view basic,
                                           const EnvLookup& env = process_env());
// Nothing when not enabled; bold under NO_COLOR; else orange in the rich or basic form.
std::optional<std::string_view> orange_span(bool enabled, const EnvLookup& env = process_env());
bool colors_enabled(bool is_terminal, const EnvLookup& env = process_env());

// "Error: {message}\n", with "Error:" in red when standard output is a styled terminal.
std::string error_line(std::string_view message, bool stdout_is_terminal, const EnvLookup& env = process_env());
void print_error(std::string_view message);

struct TokenUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

// What the event loop's exit path hands over: the session id only when the
// session can be resumed.
struct ExitSummary {
    std::optional<std::string> session_id;
    TokenUsage usage;
};

// "Total tokens used this session: input=1,234 output=56 (total=1,290)"
std::string format_session_usage(const TokenUsage& usage);

// The text printed after a session: empty without a resumable session id;
// otherwise a blank line, the usage line, a blank line and the two commands that
// continue or resume the session (the resume command names the full id).
std::string session_resume_message(const std::optional<ExitSummary>& summary,
                                   std::optional<std::string_view> highlight);
void print_session_resume_message(const std::optional<ExitSummary>& summary);

// How long the exit path waits for "session/log/read".
inline constexpr std::chrono::milliseconds kLogReadLimit{500};

// True only when "/log/enabled" and "/log/persisted" of a "session/log/read"
// result are both JSON true.
bool log_resumable(const nlohmann::ordered_json& result);

// "session/log/read" under `limit`: true only when the log is enabled and persisted.
asio::awaitable<bool> is_resumable(server::process::Client& client, std::string session_id,
                                   std::chrono::milliseconds limit);
// The session's usage so far: prompt tokens, completion tokens and their sum.
struct CurrentUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t total = 0;
};
CurrentUsage current_usage(const app::App& app);
// The usage since the baseline recorded when the session became ready (or was
// cleared): each counter less its baseline, never below zero; nothing without
// a baseline.
TokenUsage usage_since_baseline(const app::App& app);

// The summary of the session that ends: the token usage since the session's
// baseline, and the session id when the app-server reports (within
// kLogReadLimit) that its log is enabled and persisted. A failed or late
// answer, or no session, leaves the id out, so nothing is printed for it.
asio::awaitable<ExitSummary> exit_summary(const app::App& app, server::process::Client& client);

}  // namespace qarv::session_exit
