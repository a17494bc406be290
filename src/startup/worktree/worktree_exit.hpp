// Plain console lines written outside the full screen by the worktree start and
// clean-up: one line on standard error, styled only where console colour is
// enabled for standard error (see console::colors_enabled), its text cleaned of
// control characters when standard error is a terminal (console::outside_text).
//
//   worktree_exit::print_dim("Using worktree: /path");   // dimmed on a terminal
//   worktree_exit::print_yellow("Worktree kept");        // yellow on a terminal
#pragma once

#include <string>
#include <string_view>

namespace qarv::worktree_exit {

inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kReset = "\x1b[0m";

// The bytes of one line: prefix, text, reset and a line feed when styled; the
// text and a line feed otherwise.
std::string styled_line(std::string_view prefix, std::string_view text, bool styled);

// Writes styled_line to standard error; write errors are ignored.
void print_line(std::string_view prefix, std::string_view text);
void print_yellow(std::string_view text);
void print_dim(std::string_view text);

}  // namespace qarv::worktree_exit
