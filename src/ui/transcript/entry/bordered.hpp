// The tree prefix of bordered bodies (command results and errors, tool-call
// bodies, todo lists, edit diffs): "  ⎢ " on every row, "  ⎣ " on the last, four
// columns wide; their text wraps at the entry width minus 6. Also the header row
// of a tool group and the tree prefix of its members' lines.
//
//   push_group_header(lines, group, group_expanded, running, tick)
//   prefix_group_body(lines, last_member)
#pragma once

#include <cstdint>
#include <string_view>

#include "transcript/grouping.hpp"
#include "ui/transcript/entry/linked_lines.hpp"

namespace qarv::ui::transcript::entry::bordered {

inline constexpr std::string_view kRow = "  ⎢ ";
inline constexpr std::string_view kLast = "  ⎣ ";

// "  ⎣ " when `last`, else "  ⎢ ".
constexpr std::string_view prefix(bool last) { return last ? kLast : kRow; }

// The width minus 6, saturating at 0.
constexpr std::uint16_t body_width(std::uint16_t width) {
    return width > 6 ? static_cast<std::uint16_t>(width - 6) : std::uint16_t{0};
}

// One line: the pulse glyph while running, else the expand marker coloured by
// the group's outcome, then the group's label.
void push_group_header(markdown::links::LinkedLines& lines, const ::qarv::transcript::grouping::Group& group,
                       bool group_expanded, bool running, std::uint64_t tick);

// Puts the muted tree prefix "  ⎢ " in front of every line ("  ⎣ " on the last
// line when `last_member`); link runs move right with it.
void prefix_group_body(markdown::links::LinkedLines& lines, bool last_member);

}  // namespace qarv::ui::transcript::entry::bordered
