// Unicode upper-casing, the one place the program upper-cases text.
//
//   letter_case::to_upper("straße") == "STRASSE"
//   letter_case::to_upper("ﬁx") == "FIX"
//
// Full mapping without language rules: each character's simple upper-case
// mapping (utf8proc), except where Unicode's SpecialCasing data gives an
// unconditional mapping, which may be several characters (ß gives SS). The
// rows with a condition (final sigma, Lithuanian, Turkish and Azeri) are not
// applied. Invalid UTF-8 is first repaired with U+FFFD per maximal subpart, so
// upper-casing never fails.
#pragma once

#include <string>
#include <string_view>

namespace qarv::letter_case {

std::string to_upper(std::string_view text);

}  // namespace qarv::letter_case
