// The key map every text field shares: one key press to one editing action.
//
//   std::uint32_t code = keymap::action_for(key);
//   if (code == keymap::kNone) ...            // not an editing key
//   else if (keymap::is_char(code)) ...       // insert char32_t(code)
//   else text_edit::apply(code, text, cursor, anchor);
//
// A code below 0x110000 is a character to insert (10 is a line break); an
// editing command is kEdit + its number (0 to 23, see text_edit.hpp).
#pragma once

#include <cstdint>

#include "tui/input.hpp"

namespace qarv::utils::keymap {

inline constexpr std::uint32_t kEdit = 0x110000;
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

constexpr bool is_char(std::uint32_t code) { return code < kEdit; }
constexpr std::uint32_t edit(std::uint32_t n) { return kEdit + n; }

// The action of a key press; its kind (press, repeat, release) is not looked at.
std::uint32_t action_for(const tui::KeyEvent& key);

}  // namespace qarv::utils::keymap
