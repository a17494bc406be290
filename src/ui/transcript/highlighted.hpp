// The one place tool-call code (file bodies, edit-diff lines) is highlighted.
//
//   auto lines = highlighted(text, language);  // nothing: draw the text plain
//
// It answers nothing until the syntax highlighter (ui::highlight::code, keyed by
// theme, language and text) is connected here; every caller already draws plain
// text in that case.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tui/text.hpp"

namespace qarv::ui::transcript {

using CodeLines = std::vector<std::vector<tui::Span>>;

inline std::optional<CodeLines> highlighted(std::string_view /*text*/, std::string_view /*language*/) {
    return std::nullopt;
}

}  // namespace qarv::ui::transcript
