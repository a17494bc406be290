/*
 * Rewrites a copy of the text for the PEP 440 parser, whose empty result for unparsable input is
 * passed on.
 */
#include "update_notifier/version.hpp"

#include <algorithm>
#include <string>

namespace qarv::update_notifier::version {

std::optional<pep440::Pep440Version> parse_version(std::string_view text) {
    std::string lenient(text);
    std::replace(lenient.begin(), lenient.end(), '-', '+');
    return pep440::parse_pep440_version(lenient);
}

}  // namespace qarv::update_notifier::version
