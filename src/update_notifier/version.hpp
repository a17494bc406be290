// The lenient version reading used for the running program's own version, the
// cached versions and what release sources and upgrade output report: every
// "-" is read as "+", so 1.2.3-foo is the local version 1.2.3+foo and 1.0-1 is
// 1.0+1, not a post-release.
#pragma once

#include <optional>
#include <string_view>

#include "update_notifier/pep440.hpp"

namespace qarv::update_notifier::version {

std::optional<pep440::Pep440Version> parse_version(std::string_view text);

}  // namespace qarv::update_notifier::version
