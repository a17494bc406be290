// Pure text helpers shared by the renderers, the composer and the tool-output
// views: line-end and control-character normalisation, tab expansion, cutting
// to a display width, hard wrapping and making outside text inert for markdown
// (one-line collapsing and digit grouping are in common/text.hpp).
// Widths are terminal columns as measured by tui::display_width; nothing here
// keeps state or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::utils::text {

// "\r\n" and lone "\r" become "\n"; characters below U+0020 other than tab and
// newline, and U+007F, are dropped (U+0080-U+009F stay).
std::string multi_line(std::string_view text);

// Every tab replaced by 8 - (w mod 8) spaces, w being the display width of the
// output so far (the whole output, so the input is treated as one line).
std::string expand_tabs(std::string_view text);

// `text` when it fits `max_width`; else whole graphemes up to `max_width` - 1
// columns followed by "…" (empty for a width of 0). Only the part that can be
// shown is measured: a megabyte costs what `max_width` columns do.
std::string ellipsize(std::string_view text, std::size_t max_width);

// Wraps one line at single spaces to `width` columns; words wider than the
// width are cut between graphemes. Spaces at breaks are dropped, leading spaces
// of the first line kept. Width 0 returns the line unchanged; always at least
// one line.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width);

// `wrap_line` applied to every "\n"-separated piece (a trailing "\n" gives a
// final empty line). "\r\n" counts as one "\n"; any other "\r" is wrapped as
// a space.
std::vector<std::string> wrap_hard(std::string_view text, std::size_t width);

// An unsigned decimal number with at most one leading "+" and nothing else;
// nothing when empty, signed otherwise, or beyond 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view digits);

// Outside text made inert for markdown: control characters (C0, DEL, C1)
// become spaces, the markdown punctuation "!#&*.:<>[\]_`" gets a backslash,
// as does a "~" next to another "~". Invalid UTF-8 is repaired first.
std::string markdown_literal(std::string_view text);

// Every tab replaced by one space: a tab in a one-line label (a question's
// options, a dialog title, a tool header, a file name) reads as white space
// instead of vanishing between two words.
std::string tabs_as_spaces(std::string_view text);

// A character written out as "\u{1b}" (lower-case hex): how a control
// character that stays in a text is shown instead of being sent to the terminal.
std::string code_point_escape(char32_t c);

}  // namespace qarv::utils::text
