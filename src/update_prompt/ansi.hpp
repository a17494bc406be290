// Colouring a piece of console output with a style's foreground and bold.
//
//   std::fputs(ansi::color_span(ui::theme::text(ui::theme::success()), "✔ done").c_str(), stdout);
//
// Plain when standard output is not a terminal or NO_COLOR is set (even to "");
// TERM is not consulted.
#pragma once

#include <string>
#include <string_view>

#include "common/env.hpp"
#include "tui/style.hpp"

namespace qarv::update_prompt::ansi {

std::string color_span(const tui::Style& style, std::string_view text);
// The same with the two conditions given.
std::string color_span_for(const tui::Style& style, std::string_view text, bool stdout_is_tty, const EnvLookup& env);
// Whether output to standard output is coloured.
bool enabled();
// Only the SGR sequence, whatever the conditions.
std::string sgr(const tui::Style& style, std::string_view text);

}  // namespace qarv::update_prompt::ansi
