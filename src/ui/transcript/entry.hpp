// Entry rendering: the pieces every transcript entry renderer shares.
//
//   expand_marker(expanded)   "⏷" for an open entry, "⏵" for a closed one
#pragma once

#include <string_view>

namespace qarv::ui::transcript::entry {

constexpr std::string_view expand_marker(bool expanded) { return expanded ? "⏷" : "⏵"; }

}  // namespace qarv::ui::transcript::entry
