/*
 * Packs a set of dots into braille characters by setting one bit per dot in a byte for each
 * character.
 */
#include "ui/braille_renderer.hpp"

#include "tui/unicode.hpp"

#include <vector>

namespace qarv::ui::braille_renderer {

namespace {

}  // namespace

std::string render_braille(const Dots& dots, int width, int height) {
    int columns = width > 0 ? (width + 1) / 2 : 0;
    int rows = height > 0 ? (height + 3) / 4 : 0;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    for (const Dot& d : dots) {
        // Negative values are tested first because -1 / 2 is 0 and would land in the first column.
        if (d.x < 0 || d.y < 0 || d.x / 2 >= columns || d.y / 4 >= rows) continue;
        int c = d.x % 2;
        int r = d.y % 4;
        // Braille numbers the left column 1 to 3, the right 4 to 6 and the bottom row 7 and 8: dot
        // (3, 5) has c = 1, r = 1, number 5 and bit 0x10.
        int number = r == 3 ? 7 + c : r + 3 * c + 1;
        bits[static_cast<std::size_t>(d.y / 4) * columns + d.x / 2] |= static_cast<std::uint8_t>(1u << (number - 1));
    }
    std::string out;
    for (int row = 0; row < rows; ++row) {
        if (row > 0) out += '\n';
        for (int col = 0; col < columns; ++col) {
            std::uint8_t b = bits[static_cast<std::size_t>(row) * columns + col];
            if (b == 0)
                out += ' ';
            else
                tui::append_utf8(out, 0x2800 + b);
        }
    }
    return out;
}

}  // namespace qarv::ui::braille_renderer
