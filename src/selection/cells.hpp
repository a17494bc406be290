// What the cells of a drawn frame hold for selecting: words and blanks. A cell
// with an empty symbol is the right half of a wide character; cell tests read
// the first character of the symbol.
#pragma once

#include <cstdint>

#include "tui/buffer.hpp"

namespace qarv::selection::cells {

// Outside the buffer, empty, or white space only.
bool is_blank(const tui::Buffer& buf, std::uint16_t column, std::uint16_t row);
// The cell exists, is not empty and starts with a word character.
bool is_word(const tui::Buffer& buf, std::uint16_t column, std::uint16_t row);
// Moves left over word cells left of `column`, not below `lowest`.
std::uint16_t word_start(const tui::Buffer& buf, std::uint16_t column, std::uint16_t lowest, std::uint16_t row);
// From a word cell, moves right over word cells, not beyond `highest`.
std::uint16_t word_end(const tui::Buffer& buf, std::uint16_t column, std::uint16_t highest, std::uint16_t row);

}  // namespace qarv::selection::cells
