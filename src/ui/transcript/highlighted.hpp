// The one place tool-call code (file bodies, edit-diff lines) is highlighted.
//
//   auto lines = highlighted(text, language);  // nothing: draw the text plain
//   (*lines)[0].spans                          // the first line's styled spans
//
// It asks the syntax highlighter (ui::highlight::code, cached by theme,
// language and text; the lines are shared with its cache). Nothing comes back
// for an unknown or empty language and for code over the highlighter's limits;
// every caller then draws the text plain.
#pragma once

#include <optional>
#include <string_view>

#include "ui/highlight.hpp"

namespace qarv::ui::transcript {

inline std::optional<highlight::Lines> highlighted(std::string_view text, std::string_view language) {
    return highlight::code(text, language);
}

}  // namespace qarv::ui::transcript
