// Small text helpers shared across modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qarv::text {

// Length in bytes of the Unicode white-space character (the White_Space
// property) at the start of `s`, or 0 when `s` does not start with one.
std::size_t leading_space_len(std::string_view s);
// Length in bytes of the white-space character that ends `s`, or 0.
std::size_t trailing_space_len(std::string_view s);

// Trims Unicode white space at both ends, at the start, or at the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The words (runs between Unicode white space) joined by single spaces, then
// characters below U+0020 and U+007F dropped.
std::string single_line(std::string_view text);

// Decimal digits grouped in threes by ",": 1234567 gives "1,234,567".
std::string thousands(std::uint64_t n);

// True when `s` holds valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The one rule for what a word is made of (word motions, double-click
// selection, mention and secret boundaries): '_', letters (L*), spacing marks
// (Mc: the vowel signs of Indic scripts and the like) and numbers (Nd, Nl, No).
bool is_word_char(char32_t c) noexcept;

}  // namespace qarv::text
