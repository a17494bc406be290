/*
 * Classifies single cells of a drawn buffer as blank or word and walks along one row to the edges
 * of a word. A cell the buffer doesn't have counts as blank and as no word, so the walks stop
 * there. The two walks differ in their starting cell: only word_end() tests it.
 */
#include "selection/cells.hpp"

#include "tui/unicode.hpp"
#include "utils/input_edit.hpp"

namespace qarv::selection::cells {

namespace {

char32_t first_char(std::string_view s) {
    std::size_t len = 0;
    return tui::decode_utf8(s, len);
}

bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x1680;
}

}  // namespace

bool is_blank(const tui::Buffer& buf, std::uint16_t column, std::uint16_t row) {
    const auto* cell = buf.cell(column, row);
    if (!cell) return true;
    std::string_view s = cell->symbol();
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        char32_t c = tui::decode_utf8(s.substr(i), len);
        if (!is_space(c)) return false;
        // A decoded length of 0 still moves one byte, so the loop ends on any input.
        i += len == 0 ? 1 : len;
    }
    return true;
}

bool is_word(const tui::Buffer& buf, std::uint16_t column, std::uint16_t row) {
    const auto* cell = buf.cell(column, row);
    if (!cell || cell->symbol().empty()) return false;
    return utils::input_edit::is_word_char(first_char(cell->symbol()));
}

// The starting cell isn't tested, so from a blank just right of a word this moves into that word.
std::uint16_t word_start(const tui::Buffer& buf, std::uint16_t column, std::uint16_t lowest, std::uint16_t row) {
    while (column > lowest && is_word(buf, static_cast<std::uint16_t>(column - 1), row)) --column;
    return column;
}

std::uint16_t word_end(const tui::Buffer& buf, std::uint16_t column, std::uint16_t highest, std::uint16_t row) {
    if (!is_word(buf, column, row) || column >= highest) return column;
    while (column < highest && is_word(buf, static_cast<std::uint16_t>(column + 1), row)) ++column;
    return column;
}

}  // namespace qarv::selection::cells
