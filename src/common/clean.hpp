// Cleaning text for display: escape sequences and control characters
// removed; in the terminal output of tools, carriage-return rewrites collapsed
// to the line's final state, in a message a carriage return kept as a space.
#pragma once

#include <string>
#include <string_view>

namespace qarv::clean {

// Drops CSI sequences (ESC "[" params intermediates final), OSC sequences ended
// by BEL or ESC "\", and two-character escapes ESC U+0040-U+005A / U+005C-U+005F.
// An incomplete CSI keeps its text without the ESC; an unterminated OSC keeps its
// payload without ESC "]"; any other ESC is kept.
std::string strip_ansi(std::string_view text);

// Drops U+0000-U+0008, U+000B-U+001F and U+007F; keeps tab, newline and the rest.
std::string strip_control(std::string_view text);

// "\r\n" to "\n"; per line: trailing "\r" removed, only the text after the last
// remaining "\r" kept, then strip_ansi and strip_control.
std::string clean_output(std::string_view raw);

// For a message (an error, a name) rather than a terminal's output: "\r\n" to
// "\n" and every other "\r" to a space, so that nothing before a carriage
// return is lost; then strip_ansi and strip_control.
std::string clean_message(std::string_view raw);

}  // namespace qarv::clean
