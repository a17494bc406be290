// The edit model every text field shares: an action of the key map
// (utils/keymap.hpp) applied to a text, its cursor and its selection anchor.
//
//   std::uint32_t code = keymap::action_for(key);
//   text_edit::apply(code, text, cursor, anchor);
//   auto removed = text_edit::cut(text, cursor, anchor);   // Ctrl+X
//
// Offsets are byte offsets into UTF-8 text; every function first clamps the
// cursor and the anchor into the text and onto character boundaries, and
// movement steps by grapheme clusters. The action codes (kEdit + n):
//    0 / 1   left / right one grapheme           (anchor dropped)
//    2 / 3   word left / word right              (anchor dropped)
//    4 / 5   smart line start / line end         (anchor dropped)
//    6 - 11  the same six moves extending the selection
//   12 / 13  select all / select the cursor's line
//   14 / 15  delete the grapheme before / at the cursor
//   16       delete whole lines (`delete_lines`)
//   17 / 18  delete the word before / after the cursor
//   19 / 20  delete to the line start / to the line end
//   22 / 23  undo / redo (the field's history; `apply` does nothing)
// 14, 15 and 17 to 20 delete only a non-empty selection when there is one;
// a character replaces a non-empty selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qarv::utils::text_edit {

// `offset` limited to the text and moved left onto a character boundary.
std::size_t clamp_offset(std::string_view text, std::size_t offset);
void normalize_positions(std::string_view text, std::size_t& cursor, std::optional<std::size_t>& anchor);
// Characters and the deleting actions (14 to 21) change text; 0 to 13 move.
bool is_edit(std::uint32_t code);

void apply(std::uint32_t code, std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor);
// Removes and returns a non-empty selection, else `delete_lines`.
std::optional<std::string> cut(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor);
// Removes the lines from the cursor's (or the selection's) first line to its
// last; a selection ending at a line start leaves that line. The cursor keeps
// its column on the line that moves up. Returns the removed text.
std::optional<std::string> delete_lines(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor);
std::optional<std::string> selected_text(std::string_view text, std::optional<std::size_t> anchor,
                                         std::size_t cursor);
// The ordered, non-empty selection.
std::optional<std::pair<std::size_t, std::size_t>> selection_range(std::optional<std::size_t> anchor,
                                                                   std::size_t cursor, std::string_view text);

}  // namespace qarv::utils::text_edit
