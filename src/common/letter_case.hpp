// Unicode upper-casing, the one place the program upper-cases text.
//
//   letter_case::to_upper("straße") == "STRASSE"
//   letter_case::to_upper("ﬁx") == "FIX"
//   letter_case::is_lowercase(U'é'), letter_case::is_uppercase(U'Σ')
//
// Full mapping without language rules: each character's simple upper-case
// mapping (utf8proc), except where Unicode's SpecialCasing data gives an
// unconditional mapping, which may be several characters (ß gives SS). The
// rows with a condition (final sigma, Lithuanian, Turkish and Azeri) are not
// applied. Invalid UTF-8 is first repaired with U+FFFD per maximal subpart, so
// upper-casing never fails.
//
// The two tests read Unicode's Lowercase and Uppercase properties.
#pragma once

#include <string>
#include <string_view>

namespace qarv::letter_case {

std::string to_upper(std::string_view text);
bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);

}  // namespace qarv::letter_case
