// Plain console output written outside the full screen: the styling rules and
// the fatal error line. Everything writes straight to stdout, best effort; the
// `*_line` functions build the exact bytes.
//
//   console::print_error("no such file");                 // "Error: no such file\n"
//   if (auto code = console::orange_span(is_tty)) ...       // the highlight, or nothing
//
// Text that came from outside (the app-server, the model, a file, the network)
// goes through `outside_text` for the stream it is written to: on a terminal it
// is cleaned of every control character and escape sequence (clean::for_terminal),
// anywhere else (a pipe, a file) it keeps its exact bytes. Our own styling is
// added around it afterwards.
//
// Styling: output is styled only when the stream is a terminal, NO_COLOR is
// unset or empty and TERM (trimmed, lower-cased) is neither "dumb" nor
// "unknown"; the rich 256-colour form is used when COLORTERM is "24bit" or
// "truecolor" or TERM ends in "-256color"/"-kitty" (or is "kitty"), else the
// basic form.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/env.hpp"

namespace qarv::console {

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

// True when the stream is open on a terminal (false for a null stream).
bool is_terminal(std::FILE* stream);
// `text` as it may be written to a stream that is, or is not, a terminal.
std::string outside_text(std::string_view text, bool terminal);

// "Error: {message}\n", with "Error:" in red when standard output is a styled
// terminal; on a terminal the message is cleaned (it often quotes the app-server).
std::string error_line(std::string_view message, bool stdout_is_terminal, const EnvLookup& env = process_env());
void print_error(std::string_view message);

// Writes `bytes` to `stream` and flushes it, best effort.
void write_all(std::FILE* stream, std::string_view bytes);

}  // namespace qarv::console
