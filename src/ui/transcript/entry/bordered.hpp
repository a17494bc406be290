// The tree prefix of bordered bodies (command results and errors, tool-call
// bodies, todo lists, edit diffs): "  ⎢ " on every row, "  ⎣ " on the last, four
// columns wide; their text wraps at the entry width minus 6.
#pragma once

#include <cstdint>
#include <string_view>

namespace qarv::ui::transcript::entry::bordered {

inline constexpr std::string_view kRow = "  ⎢ ";
inline constexpr std::string_view kLast = "  ⎣ ";

// "  ⎣ " when `last`, else "  ⎢ ".
constexpr std::string_view prefix(bool last) { return last ? kLast : kRow; }

// The width minus 6, saturating at 0.
constexpr std::uint16_t body_width(std::uint16_t width) {
    return width > 6 ? static_cast<std::uint16_t>(width - 6) : std::uint16_t{0};
}

}  // namespace qarv::ui::transcript::entry::bordered
