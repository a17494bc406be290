// Code blocks as lines: the language word of a fence and the block's lines,
// tabs expanded to multiples of eight columns, each line a list of styled spans.
//
//   auto lines = fence::lines("int x;\n", fence::lang(true, "cpp title=x"));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/text.hpp"

namespace qarv::ui::markdown::fence {

// The info string up to the first space, tab or comma; an indented block
// (`fenced` false) has the empty word.
std::string lang(bool fenced, std::string_view info);

// Tabs replaced by spaces up to the next multiple of 8 columns.
std::string expand_tabs(std::string_view text);

// One list of spans per line of the text (split at every line feed).
std::vector<std::vector<tui::Span>> lines(std::string_view text, std::string_view language);

}  // namespace qarv::ui::markdown::fence
