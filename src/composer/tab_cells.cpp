#include "composer/tab_cells.hpp"

namespace qarv::tab_cells {

std::string_view Cell::shown() const {
    if (!text.empty() && text.front() == '\t') return std::string_view("    ").substr(0, width);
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
