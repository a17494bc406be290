// Dot pictures drawn with braille characters: each character holds a 2 x 4
// block of dots.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>

namespace qarv::ui::braille_renderer {

struct Dot {
    std::int16_t x = 0;
    std::int16_t y = 0;
    auto operator<=>(const Dot&) const = default;
};

using Dots = std::set<Dot>;

// (width + 1) / 2 characters by (height + 3) / 4 lines joined with "\n"; a
// character without dots is a space; dots outside the grid are ignored.
std::string render_braille(const Dots& dots, int width, int height);

}  // namespace qarv::ui::braille_renderer
