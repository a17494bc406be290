// Unicode default case folding, the one place the program folds case.
//
//   casefold::fold("Straße") == casefold::fold("STRASSE")   // both "strasse"
//   casefold::equal("Straße", "STRASSE")                     // true
//
// Full folding (the CaseFolding table's statuses C and F, no Turkic T
// mappings), without normalisation. Invalid UTF-8 is first repaired with
// U+FFFD per maximal subpart, so folding never fails.
#pragma once

#include <string>
#include <string_view>

namespace qarv::casefold {

std::string fold(std::string_view text);
bool equal(std::string_view a, std::string_view b);

}  // namespace qarv::casefold
