/*
 * Measures styled text, adding widths across a line and taking the widest line of a text, and
 * splits raw strings into lines.
 */
#include "tui/text.hpp"

#include <algorithm>

#include "tui/unicode.hpp"

namespace qarv::tui {

int Span::width() const { return display_width(content); }

int Line::width() const {
    int w = 0;
    for (const auto& s : spans) w += s.width();
    return w;
}

std::string Line::text() const {
    std::string out;
    for (const auto& s : spans) out += s.content;
    return out;
}

Text Text::raw(std::string_view text, Style st) {
    Text t;
    while (true) {
        auto nl = text.find('\n');
        auto piece = text.substr(0, nl);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        t.lines.emplace_back(piece, st);
        // Checked after the line is added, so empty input gives one empty line and a trailing line
        // feed adds another.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return t;
}

int Text::width() const {
    int w = 0;
    for (const auto& l : lines) w = std::max(w, l.width());
    return w;
}

}  // namespace qarv::tui
