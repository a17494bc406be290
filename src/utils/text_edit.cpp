/*
 * Turns one action code into a change of a text, its cursor and its selection anchor. apply clamps
 * both positions first and then picks a branch: characters are inserted here, moves go to move,
 * deletions to delete_at_cursor and whole lines to delete_lines, which cut also falls back on. The
 * helpers in the unnamed namespace expect a cursor already inside the text and on a character
 * boundary, so the public functions normalize before they call them.
 */
#include "utils/text_edit.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "tui/unicode.hpp"
#include "utils/input_edit.hpp"
#include "utils/keymap.hpp"

namespace qarv::utils::text_edit {
namespace {

namespace ie = input_edit;

void remove(std::string& text, std::size_t from, std::size_t to) { text.erase(from, to - from); }

// Removes a non-empty selection; true when there was one.
bool remove_selection(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    // The range comes back ordered, so the cursor ends at its left edge whichever way the
    // selection was made. An anchor equal to the cursor is no selection: it is left set here, and
    // callers that go on drop it themselves.
    auto range = selection_range(anchor, cursor, text);
    if (!range) return false;
    remove(text, range->first, range->second);
    cursor = range->first;
    anchor.reset();
    return true;
}

// Takes n from 0 to 5 only; apply subtracts 6 from the extending codes before the call. The anchor
// is not touched here, which is what lets both groups share these moves.
void move(std::uint32_t n, std::string_view text, std::size_t& cursor) {
    switch (n) {
        case 0:
            cursor -= ie::grapheme_len_before(text, cursor);
            break;
        case 1:
            cursor += ie::grapheme_len_at(text, cursor);
            break;
        case 2:
            cursor = ie::word_left_target(text, cursor);
            break;
        case 3:
            ie::cursor_word_right(text, cursor);
            break;
        case 4:
            ie::cursor_line_start(text, cursor);
            break;
        case 5:
            cursor = ie::line_bounds(text, cursor).end;
            break;
        default:
            break;
    }
}

void delete_at_cursor(std::uint32_t n, std::string& text, std::size_t& cursor) {
    switch (n) {
        case 14: {
            // Measured before the removal, because the cursor has to go back by the same length.
            // With the cursor at 3 and a two-byte grapheme before it, bytes 1 and 2 go and the
            // cursor becomes 1.
            const std::size_t len = ie::grapheme_len_before(text, cursor);
            remove(text, cursor - len, cursor);
            cursor -= len;
            break;
        }
        case 15:
            remove(text, cursor, cursor + ie::grapheme_len_at(text, cursor));
            break;
        case 17: {
            const std::size_t to = ie::word_left_target(text, cursor);
            remove(text, to, cursor);
            cursor = to;
            break;
        }
        case 18:
            ie::delete_word_right(text, cursor);
            break;
        case 19: {
            const std::size_t start = ie::line_bounds(text, cursor).start;
            // At the line start there is nothing left to delete on the line, so the line break
            // before it goes instead. In "ab\ncd" with the cursor at 3, start is also 3, from
            // becomes 2 and the text becomes "abcd".
            const std::size_t from = start < cursor ? start : cursor - ie::grapheme_len_before(text, cursor);
            remove(text, from, cursor);
            cursor = from;
            break;
        }
        case 20:
            ie::delete_to_end_of_line_or_delete_line(text, cursor);
            break;
        default:
            break;
    }
}

// Surrogates and values above 0x10FFFF have no UTF-8 encoding.
bool is_scalar(std::uint32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::size_t clamp_offset(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    // The end of the text is a boundary and has no byte to look at, hence the size test. In a text
    // of one two-byte character, offset 1 moves to 0 and offset 2 stays.
    while (offset > 0 && offset < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[offset])))
        --offset;
    return offset;
}

void normalize_positions(std::string_view text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    cursor = clamp_offset(text, cursor);
    if (anchor) anchor = clamp_offset(text, *anchor);
}

// Judges by the code alone, so true does not promise a change: action 16 counts even on an empty
// text.
bool is_edit(std::uint32_t code) {
    return keymap::is_char(code) || (code >= keymap::edit(14) && code <= keymap::edit(21));
}

std::optional<std::pair<std::size_t, std::size_t>> selection_range(std::optional<std::size_t> anchor,
                                                                   std::size_t cursor, std::string_view text) {
    if (!anchor) return std::nullopt;
    const std::size_t a = clamp_offset(text, *anchor);
    const std::size_t c = clamp_offset(text, cursor);
    // Compared after clamping, so two offsets inside the same character count as no selection.
    if (a == c) return std::nullopt;
    return std::pair{std::min(a, c), std::max(a, c)};
}

std::optional<std::string> selected_text(std::string_view text, std::optional<std::size_t> anchor,
                                         std::size_t cursor) {
    auto range = selection_range(anchor, cursor, text);
    if (!range) return std::nullopt;
    return std::string(text.substr(range->first, range->second - range->first));
}

void apply(std::uint32_t code, std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    normalize_positions(text, cursor, anchor);
    if (keymap::is_char(code)) {
        // Checked before the selection is removed, so a code that cannot be encoded leaves the
        // text and the selection as they were.
        if (!is_scalar(code)) return;
        remove_selection(text, cursor, anchor);
        // An anchor equal to the cursor survives remove_selection. Kept, it would turn the
        // inserted character into a selection.
        anchor.reset();
        std::string encoded;
        tui::append_utf8(encoded, static_cast<char32_t>(code));
        text.insert(cursor, encoded);
        cursor += encoded.size();
        return;
    }
    // A code below kEdit wraps round to a large n and matches no branch.
    const std::uint32_t n = code - keymap::kEdit;
    if (n <= 5) {
        anchor.reset();
        move(n, text, cursor);
    } else if (n <= 11) {
        // Set before the move, so a new selection starts where the cursor was; an existing anchor
        // stays and the selection grows or shrinks.
        if (!anchor) anchor = cursor;
        move(n - 6, text, cursor);
    } else if (n == 12) {
        anchor = 0;
        cursor = text.size();
    } else if (n == 13) {
        const auto line = ie::line_bounds(text, cursor);
        anchor = line.start;
        cursor = line.end;
    } else if (n == 16) {
        delete_lines(text, cursor, anchor);
    } else if (n == 14 || n == 15 || (n >= 17 && n <= 20)) {
        // With a selection the action ends here, whichever of these deletions was asked for.
        if (remove_selection(text, cursor, anchor)) return;
        anchor.reset();
        delete_at_cursor(n, text, cursor);
    }
}

std::optional<std::string> delete_lines(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    normalize_positions(text, cursor, anchor);
    if (text.empty()) {
        anchor.reset();
        return std::nullopt;
    }
    const std::size_t lo = std::min(cursor, anchor.value_or(cursor));
    const std::size_t hi = std::max(cursor, anchor.value_or(cursor));
    anchor.reset();
    const std::size_t start = ie::line_bounds(text, lo).start;
    const auto hi_line = ie::line_bounds(text, hi);
    std::size_t end = hi_line.end;
    // The selection stops just before this line, so the line stays: in "a\nb\nc" with anchor 0 and
    // cursor 2 only "a\n" goes. The test lo < hi keeps a plain cursor in column 0 from matching,
    // as its own line must go.
    if (hi == hi_line.start && lo < hi) {
        end = hi;
    } else if (end < text.size()) {
        ++end;  // the line break
    }
    // True on an empty last line, such as offset 2 of "a\n". The anchor is already dropped by
    // then.
    if (end <= start) return std::nullopt;
    std::string removed = text.substr(start, end - start);
    // Counted before the removal, while the line holding hi still exists.
    const std::size_t column_chars =
        static_cast<std::size_t>(std::count_if(text.begin() + static_cast<std::ptrdiff_t>(hi_line.start),
                                               text.begin() + static_cast<std::ptrdiff_t>(hi), [](char c) {
                                                   return !utf8::is_continuation(static_cast<unsigned char>(c));
                                               }));
    remove(text, start, end);
    cursor = std::min(start, text.size());
    // Keep the column on the line that moved up, never past its end.
    const std::size_t line_end = ie::line_bounds(text, cursor).end;
    for (std::size_t i = 0; i < column_chars && cursor < line_end; ++i) cursor += ie::grapheme_len_at(text, cursor);
    return removed;
}

std::optional<std::string> cut(std::string& text, std::size_t& cursor, std::optional<std::size_t>& anchor) {
    normalize_positions(text, cursor, anchor);
    if (auto range = selection_range(anchor, cursor, text)) {
        // Copied before the erase, which would destroy the bytes to return.
        std::string removed = text.substr(range->first, range->second - range->first);
        remove(text, range->first, range->second);
        cursor = range->first;
        anchor.reset();
        return removed;
    }
    return delete_lines(text, cursor, anchor);
}

}  // namespace qarv::utils::text_edit
