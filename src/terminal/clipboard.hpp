// Putting text on the user's clipboard: a clipboard program of the desktop
// when the session is local (wl-copy, then xclip, then xsel; only the first
// that starts is used, waited for at most a second), and always also the
// terminal's clipboard sequence (OSC 52), which works over SSH and inside
// multiplexers. Control characters other than tab, LF and CR are dropped
// first, so the copy holds what the screen showed.
//
//   bool taken = clipboard::copy_to_clipboard(text);   // true: a program took it
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/env.hpp"

namespace qarv::clipboard {

inline constexpr std::chrono::milliseconds kProgramLimit{1000};

// True when a clipboard program took the text; false for the empty text, in
// SSH sessions and when no program took it. The terminal sequence is written
// whenever the text is not empty.
bool copy_to_clipboard(std::string_view text, const EnvLookup& env = process_env());

// SSH_CONNECTION (any value, also empty) or SSH_TTY is set.
bool is_ssh_session(const EnvLookup& env = process_env());
// The text with its control characters dropped, tab, LF and CR kept.
std::string clean(std::string_view text);
// Tries the programs in order; true when one read the whole text and exited 0.
bool copy_native(std::string_view text, std::chrono::milliseconds limit = kProgramLimit);
// The OSC 52 sequence, wrapped for tmux when `in_tmux`.
std::string osc52(std::string_view text, bool in_tmux);
// Writes the sequence to the terminal.
void copy_osc52(std::string_view text, const EnvLookup& env = process_env());

}  // namespace qarv::clipboard
