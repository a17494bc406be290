/*
 * Wraps text in SGR codes for a style's foreground and bold. The color_span functions decide
 * whether to colour; sgr itself does not ask.
 */
#include "update_prompt/ansi.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace qarv::update_prompt::ansi {

std::string sgr(const tui::Style& style, std::string_view text) {
    std::string codes;
    auto add = [&](const std::string& code) {
        if (!codes.empty()) codes += ';';
        codes += code;
    };
    if (style.fg) {
        const tui::Color& c = *style.fg;
        switch (c.kind) {
            case tui::Color::Kind::Reset: add("39"); break;
            // c.r holds the palette number: 0 to 7 become 30 to 37, and 8 to 15 become the bright
            // codes 90 to 97, so 9 gives 91.
            case tui::Color::Kind::Named: add(std::to_string(c.r < 8 ? 30 + c.r : 90 + (c.r - 8))); break;
            case tui::Color::Kind::Indexed: add(fmt::format("38;5;{}", c.r)); break;
            case tui::Color::Kind::Rgb: add(fmt::format("38;2;{};{};{}", c.r, c.g, c.b)); break;
        }
    }
    if (style.add_modifier.contains(tui::Modifier::BOLD)) add("1");
    // With neither foreground nor bold the codes are empty, which terminals read as a reset. The
    // closing 0 ends all styling, not just what was set here.
    return fmt::format("\x1b[{}m{}\x1b[0m", codes, text);
}

std::string color_span_for(const tui::Style& style, std::string_view text, bool stdout_is_tty, const EnvLookup& env) {
    if (!stdout_is_tty || env("NO_COLOR").has_value()) return std::string(text);
    return sgr(style, text);
}

bool enabled() { return ::isatty(STDOUT_FILENO) == 1 && !process_env()("NO_COLOR").has_value(); }

std::string color_span(const tui::Style& style, std::string_view text) {
    return enabled() ? sgr(style, text) : std::string(text);
}

}  // namespace qarv::update_prompt::ansi
