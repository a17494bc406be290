// Subsequence scoring for completion and list filters, and the full Unicode
// lower-casing it relies on.
//
//   score("fb", "foo_bar")  -> 5742   (word-boundary match at 0 and 4)
//   score("xyz", "foo_bar") -> nullopt (not a subsequence)
//
// A score is only comparable with scores of the same query; larger is better.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qarv::utils::fuzzy {

// The score of `candidate` for `query`: nothing when the lower-cased query is
// not a subsequence of the lower-cased candidate; 0 for an empty query.
std::optional<std::int64_t> score(std::string_view query, std::string_view candidate);

// The base score of one set of matched positions. `positions` index
// `lower_candidate`; `query` and `candidate` are the characters as typed.
std::int64_t calculate_score(std::span<const char32_t> query, std::span<const char32_t> candidate,
                             std::span<const char32_t> lower_candidate,
                             std::span<const std::size_t> positions);

// The characters of `text` (invalid UTF-8 becomes U+FFFD).
void decode(std::string_view text, std::u32string& out);
// Full lower-casing of `chars` appended to `out`, one-to-many mappings included.
void lower_into(std::u32string_view chars, std::u32string& out);
// Full lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);
// The same into `out`, whose storage is reused.
void to_lower(std::string_view text, std::string& out);
// Whether a character is upper case.
bool is_upper(char32_t c);

}  // namespace qarv::utils::fuzzy
