// Scrubbing of texts that leave the process in crash reports: home directories
// and absolute paths become "[Filtered]", and so do the user part and the query
// of URLs, where tokens ride.
//
//   scrub_paths("open /home/alice/project/src/main.rs failed")
//       == "open [Filtered]/main.rs failed"
//   scrub_paths("/Users/John Smith") == "[Filtered] Smith"
//   scrub_paths("curl https://u:p@h.io/x?token=1 failed")
//       == "curl https://[Filtered]@h.io/x?[Filtered] failed"
//
// A path starts at a drive ("C:" and a separator) or at a separator with an
// optional "~" before it, and only where the character before it is neither a
// word character nor a separator, so "src/main.rs", "foo/home/alice" and a
// one-level path such as "/tmp" stay. A home directory (".../home/NAME" or
// ".../Users/NAME" that goes no deeper) becomes "[Filtered]"; a deeper path
// becomes "[Filtered]/" and its last component; a query after a path ("?" and
// what follows it in that component) becomes "?[Filtered]", also after a
// one-level path. Components may hold single spaces between words. All
// decisions are made per Unicode character.
//
//   scrub_paths("in /home/alice/project?token=abc") == "in [Filtered]/project?[Filtered]"
#pragma once

#include <string>
#include <string_view>

namespace qarv::observability::scrub {

inline constexpr std::string_view kFiltered = "[Filtered]";

// "/" or "\".
bool is_separator(char32_t c) noexcept;
// Unicode white space (the White_Space property).
bool is_white_space(char32_t c) noexcept;
// Not white space, not a quote (", ', `) and not a separator.
bool is_component(char32_t c) noexcept;
// Unicode alphanumeric, or "_".
bool is_word(char32_t c) noexcept;

// `text` with URL user parts and queries, home directories and absolute paths
// replaced. Invalid UTF-8 is read as U+FFFD.
std::string scrub_paths(std::string_view text);

}  // namespace qarv::observability::scrub
