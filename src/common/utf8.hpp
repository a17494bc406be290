// UTF-8 decoding, the one decoder of the program. Valid means no overlong
// forms, no surrogates and nothing above U+10FFFF. An invalid sequence is
// replaced by U+FFFD per maximal subpart (the Unicode standard's rule): a
// sequence cut short ("\xE2\x82" then ASCII) is one U+FFFD, a stray
// continuation byte is one, each byte of an overlong or surrogate form is one.
//
//   utf8::Decoded d = utf8::decode(s, i);   // d.valid, d.cp, d.len (>= 1)
//   d = utf8::decode_partial(s, i);          // d.len == 0: cut short, wait for more
//   std::string ok = utf8::to_valid(bytes);  // every invalid subpart -> U+FFFD
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qarv::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

struct Decoded {
    char32_t cp;      // the code point, or U+FFFD when not valid
    std::size_t len;  // bytes taken: the sequence, or its maximal invalid subpart
    bool valid;
};

// Decodes the character starting at byte `i` (i < s.size()).
Decoded decode(std::string_view s, std::size_t i = 0) noexcept;

// The streaming form, for bytes that come in pieces (terminal input): the same,
// except that a sequence cut short by the end of `s` that more bytes may still
// complete gives len 0 (and valid false): wait for them, or, when no more will
// come, take the rest as one U+FFFD. A cut sequence that is invalid already
// ("\xE0\x80") is its maximal subpart, as with decode.
Decoded decode_partial(std::string_view s, std::size_t i = 0) noexcept;

// True when `s` holds valid UTF-8 throughout.
bool is_valid(std::string_view s) noexcept;

// `bytes` as valid UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string to_valid(std::string_view bytes);
// The same, appended to `out`.
void append_valid(std::string& out, std::string_view bytes);

constexpr bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The largest character boundary at or before byte `i` (i <= s.size()).
std::size_t floor_boundary(std::string_view s, std::size_t i) noexcept;

}  // namespace qarv::utf8
