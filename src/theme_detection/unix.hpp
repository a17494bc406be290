// The background probes that talk to the terminal and the desktop. Both block
// the calling thread (at most about 500 ms and 1 s) and answer unknown on every
// failure; nothing is reported or logged. `send_query` only asks: the reply is
// then read by whoever reads the terminal (the terminal-input task).
#pragma once

#include "theme_detection/theme_detection.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <system_error>

namespace qarv::theme_detection::unix {

inline constexpr std::chrono::milliseconds kReplyLimit{500};
inline constexpr std::chrono::milliseconds kDesktopLimit{1000};
inline constexpr std::size_t kMaxReply = 256;

// Asks the controlling terminal; unknown inside tmux, screen or zellij.
Answer detect_terminal_dark();

// Asks the terminal on `fd` (in raw mode for the exchange; its attributes are
// restored after pending output is written). Closes `fd`. Sends no query when
// input is already waiting, so typed-ahead keys are not consumed.
Answer detect_terminal_dark_from(int fd);

// True inside tmux, screen or zellij, where the terminal is not asked.
bool inside_multiplexer();

// Writes the background-colour query to the terminal on `fd` (already in raw
// mode) unless input is waiting there; true when it was sent.
bool send_query(int fd);

// Whether `fd` becomes readable within `limit` (signals resume the wait).
tl::expected<bool, std::error_code> readable(int fd, std::chrono::microseconds limit);

// Asks `gsettings` for the desktop's colour scheme (killed after 1 s; its exit
// is waited for on a process descriptor where the kernel has them).
Answer detect_system_preferred_dark();
// The same with another program in place of `gsettings`.
Answer detect_system_preferred_dark_with(const char* program);

}  // namespace qarv::theme_detection::unix
