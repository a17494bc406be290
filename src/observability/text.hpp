// Lossy UTF-8 decoding for the logging pipeline. Log records may carry arbitrary
// bytes (the app-server's standard error, for one); this turns them into valid
// UTF-8 text. Trimming lives in common/text.hpp.
#pragma once

#include <string>
#include <string_view>

namespace qarv::observability::text {

// The bytes as valid UTF-8: every maximal invalid subsequence (a stray
// continuation byte, a sequence cut short, an overlong or surrogate form)
// becomes one U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

}  // namespace qarv::observability::text
