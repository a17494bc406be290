// Cursor arithmetic shared by the editable text fields. A field is one text
// (possibly of several "\n"-separated lines) and a cursor, a byte offset on a
// character boundary. Movement stays within the cursor's line except where a
// function says it crosses a line break. Word characters are Unicode letters
// and numbers and "_"; everything else, white space included, is a non-word
// character; a class boundary lies between neighbours of different classes.
// All offsets passed in must be character boundaries within the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qarv::utils::input_edit {

// A Unicode letter or number, or "_" (also the word rule of mouse selection).
bool is_word_char(char32_t c);

struct Bounds {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Bounds&) const = default;
};

// The line holding `offset`: after the last "\n" before it, up to the first
// "\n" at or after it. An offset on a "\n" belongs to the line it ends.
Bounds line_bounds(std::string_view text, std::size_t offset);

// The run of word characters touching `offset` within its line; nothing when
// there is none on either side.
std::optional<Bounds> word_bounds(std::string_view text, std::size_t offset);

// Bytes from `offset` to the end of the display unit under it; at a line's end
// the "\n" (1), or 0 at the end of the text.
std::size_t grapheme_len_at(std::string_view text, std::size_t offset);

// Bytes of the display unit before `offset`; at a line's start the grapheme
// before it (a "\r\n" counts 2), or 0 at the start of the text.
std::size_t grapheme_len_before(std::string_view text, std::size_t offset);

// Where a move one word to the left lands: after the last class boundary of
// the text before `offset` (trailing white space ignored), else the line's
// start; from a line's start, the end of the previous line.
std::size_t word_left_target(std::string_view text, std::size_t offset);

// Toggles the cursor between the line's first non-blank character and its start.
void cursor_line_start(std::string_view text, std::size_t& cursor);

// Moves past white space to the next class boundary, else to the line's end;
// from a line's end, past the "\n".
void cursor_word_right(std::string_view text, std::size_t& cursor);

// Deletes from the cursor over non-word characters and the following word
// (within the line); with only non-word characters left, to the line's end,
// and at the line's end the "\n" itself. The cursor does not move.
void delete_word_right(std::string& text, std::size_t cursor);

// Deletes to the end of the line; at the end of a non-empty line joins the next
// one; an empty line is removed with its "\n".
void delete_to_end_of_line_or_delete_line(std::string& text, std::size_t& cursor);

// Inserts `inserted` at `cursor` (limited to the text) and moves the cursor
// to the end of the inserted text.
void insert(std::string& text, std::size_t& cursor, std::string_view inserted);

// Byte offset of the character with index `index`; the text's length past the end.
std::size_t char_index_to_byte_offset(std::string_view text, std::size_t index);

}  // namespace qarv::utils::input_edit
