// Cleaning text for display: escape sequences and control characters
// removed; in the terminal output of tools, carriage-return rewrites collapsed
// to the line's final state, in a message a carriage return kept as a space;
// for a line written straight to a terminal, every control character removed.
#pragma once

#include <string>
#include <string_view>

namespace qarv::clean {

// Drops CSI sequences (ESC "[" params intermediates final), control strings
// (OSC ESC "]", DCS ESC "P", SOS ESC "X", PM ESC "^", APC ESC "_") ended by BEL
// or ESC "\", and the other two-character escapes ESC U+0040-U+005A /
// U+005C-U+005F. An incomplete CSI keeps its text with the ESC; an unterminated
// control string keeps its payload without its opening pair; any other ESC is kept.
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

// For text from outside written straight to a terminal (not through the screen's
// cells): the C1 controls read as the escapes they stand for (U+009B as ESC "[",
// U+009D as ESC "]", ...), strip_ansi, then every C0 control but tab and line
// feed and DEL dropped (the ESC of an escape strip_ansi keeps among them). Bytes
// that are not UTF-8 become U+FFFD. What is left holds no control character.
std::string for_terminal(std::string_view text);

}  // namespace qarv::clean
