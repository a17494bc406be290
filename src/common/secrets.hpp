// The credentials this process holds (API keys from the environment or the
// keyring, the values of the `.env` file): no text that leaves the process in a
// log record or a crash report carries them, whatever they look like.
//
//   secrets::remember(key);                      // once it is known
//   secrets::redact("bad key zk-1234abcd", "[REDACTED]") == "bad key [REDACTED]"
//
// Thread-safe; the values are kept for the life of the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qarv::secrets {

// Shorter values are not remembered: they would match ordinary words and
// numbers ("1", "true") and no credential is that short.
inline constexpr std::size_t kMinLength = 8;

void remember(std::string_view value);
// Forgets every value (for tests).
void forget_all();

// `text` with every occurrence of a remembered value replaced by
// `replacement`; longer values are replaced first, so a value that contains
// another goes as a whole.
std::string redact(std::string_view text, std::string_view replacement);

}  // namespace qarv::secrets
