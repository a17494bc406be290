// Small text helpers of the logging pipeline: lossy UTF-8 decoding and trimming
// of Unicode white space. Log records may carry arbitrary bytes (the app-server's
// standard error, for one); these turn them into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace qarv::observability::text {

// The bytes as valid UTF-8: every maximal invalid subsequence (a stray
// continuation byte, a sequence cut short, an overlong or surrogate form)
// becomes one U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without leading and/or trailing Unicode white space. `s` must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace qarv::observability::text
