/*
 * Splits a line into graphemes and gives each its column and cell width, which for a tab depends
 * on where it starts. Both cells and cells_width go through walk, so their widths agree.
 */
#include "ui/tab_cells.hpp"

#include "tui/unicode.hpp"
#include "utils/graphemes.hpp"

namespace qarv::ui::tab_cells {
namespace {

constexpr std::size_t kTabStop = 4;

template <typename Fn>
void walk(std::string_view text, std::size_t column, Fn&& fn) {
    for (const auto& unit : utils::graphemes::split_graphemes(text)) {
        std::size_t width = 0;
        if (unit.text.front() == '\t') {
            // "a\tb" from column 0 puts the tab at column 1 with width 4 - 1 = 3, and b at column
            // 4.
            width = kTabStop - column % kTabStop;
        } else if (!tui::has_control(unit.text)) {
            // A control character is never painted, so it takes no cell.
            width = static_cast<std::size_t>(tui::display_width(unit.text));
        }
        fn(Cell{unit.offset, unit.text, width, column});
        column += width;
    }
}

}  // namespace

std::string_view Cell::shown() const {
    // The width of a tab is 1 to 4, so four spaces suffice.
    if (!text.empty() && text.front() == '\t') return std::string_view("    ").substr(0, width);
    return text;
}

std::vector<Cell> cells(std::string_view text, std::size_t start_column) {
    std::vector<Cell> out;
    walk(text, start_column, [&](const Cell& c) { out.push_back(c); });
    return out;
}

std::size_t cells_width(std::string_view text, std::size_t start_column) {
    std::size_t total = 0;
    walk(text, start_column, [&](const Cell& c) { total += c.width; });
    return total;
}

}  // namespace qarv::ui::tab_cells
