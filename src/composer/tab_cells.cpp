/*
 * Turns text into drawable cells whose widths depend on the column where they start. Both the list
 * and the sum go through for_each, so they agree on widths.
 */
#include "composer/tab_cells.hpp"

#include <array>
#include <string>

#include "utils/text.hpp"

namespace qarv::tab_cells {

std::string_view shown_control(std::string_view unit) {
    // Built once and kept for the program's life, so the returned views stay valid.
    static const auto kShown = [] {
        std::array<std::string, 0xA0> t;
        for (char32_t c = 0; c < t.size(); ++c) t[c] = utils::text::code_point_escape(c);
        return t;
    }();
    std::size_t n = 0;
    const char32_t c = tui::decode_utf8(unit, n);
    return c < kShown.size() ? std::string_view(kShown[c]) : std::string_view();
}

std::string_view Cell::shown() const {
    if (text.empty()) return text;
    // The tab test precedes has_control because a tab is a control character too. A tab at column
    // 6 is 2 wide and shows two spaces.
    if (text.front() == '\t') return std::string_view("    ").substr(0, width);
    if (tui::has_control(text)) return shown_control(text);
    return text;
}

std::vector<Cell> cells(std::string_view text, std::size_t start_column) {
    std::vector<Cell> out;
    for_each(text, start_column, [&](const Cell& c) { out.push_back(c); });
    return out;
}

std::size_t cells_width(std::string_view text, std::size_t start_column) {
    std::size_t total = 0;
    for_each(text, start_column, [&](const Cell& c) { total += c.width; });
    return total;
}

}  // namespace qarv::tab_cells
