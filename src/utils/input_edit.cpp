/*
 * Computes cursor moves and edits on UTF-8 text, with cursors as byte offsets that should lie on
 * character boundaries. Most operations first find the current line through line_bounds and stay
 * inside it; at a line's edge they step over or remove the line break instead. Word operations
 * work on code points split into word and non-word characters, while the grapheme lengths follow
 * display units, so a visible character is handled whole.
 */
#include "utils/input_edit.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "tui/unicode.hpp"
#include "utils/graphemes.hpp"

namespace qarv::utils::input_edit {

bool is_word_char(char32_t c) { return ::qarv::text::is_word_char(c); }

namespace {

// The character starting at `pos`: its code point, and its length in `len`.
char32_t char_at(std::string_view text, std::size_t pos, std::size_t& len) {
    return tui::decode_utf8(text.substr(pos), len);
}

// Start of the character that ends at `pos` (pos > 0).
std::size_t prev_boundary(std::string_view text, std::size_t pos) {
    // Steps back over at most three continuation bytes, as a UTF-8 character has four bytes at
    // most. For a two-byte character ending at 2, it goes from 1 to 0.
    std::size_t p = pos - 1;
    while (p > 0 && pos - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    return p;
}

bool word_at(std::string_view text, std::size_t pos, std::size_t& len) {
    return is_word_char(char_at(text, pos, len));
}

// Offset of the first class boundary in `s`, or nothing when `s` has fewer than
// two characters or a single class; with `last`, the last boundary instead.
std::optional<std::size_t> class_boundary(std::string_view s, bool last) {
    std::optional<std::size_t> found;
    std::size_t len = 0;
    if (s.empty()) return found;
    bool prev = word_at(s, 0, len);
    for (std::size_t pos = len; pos < s.size(); pos += len) {
        bool cls = word_at(s, pos, len);
        if (cls != prev) {
            found = pos;
            if (!last) break;
        }
        prev = cls;
    }
    return found;
}

}  // namespace

// The end excludes the line feed, and an offset on a line feed belongs to the line it closes. In
// "ab\ncd", offset 2 gives 0 to 2 and offset 3 gives 3 to 5.
Bounds line_bounds(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t start = 0;
    // At offset 0 the subtraction would wrap round and make rfind search the whole text.
    if (offset > 0)
        if (std::size_t nl = text.rfind('\n', offset - 1); nl != std::string_view::npos) start = nl + 1;
    std::size_t end = text.find('\n', offset);
    return {start, end == std::string_view::npos ? text.size() : end};
}

// Grows both ways from the offset, so a position just after a word still finds it: offset 3 in
// "foo bar" gives 0 to 3. Nothing is returned when neither neighbour is a word character.
std::optional<Bounds> word_bounds(std::string_view text, std::size_t offset) {
    Bounds line = line_bounds(text, offset);
    std::size_t start = offset;
    std::size_t len = 0;
    while (start > line.start) {
        std::size_t p = prev_boundary(text, start);
        if (!word_at(text, p, len)) break;
        start = p;
    }
    std::size_t end = offset;
    while (end < line.end && word_at(text, end, len)) end += len;
    if (start < end) return Bounds{start, end};
    return std::nullopt;
}

std::size_t grapheme_len_at(std::string_view text, std::size_t offset) {
    Bounds line = line_bounds(text, offset);
    if (offset == line.end) {
        if (offset >= text.size()) return 0;
        std::size_t len = 0;
        char_at(text, offset, len);
        return len;
    }
    std::string_view body = text.substr(line.start, line.end - line.start);
    std::size_t rel = offset - line.start;
    for (const auto& unit : graphemes::split_graphemes(body)) {
        std::size_t unit_end = unit.offset + unit.text.size();
        // An offset inside a unit gets only the bytes left in it: offset 1 in a three-byte unit
        // gives 2.
        if (unit_end > rel) return unit_end - rel;
    }
    return 0;
}

std::size_t grapheme_len_before(std::string_view text, std::size_t offset) {
    Bounds line = line_bounds(text, offset);
    if (offset == line.start) {
        if (offset == 0) return 0;
        // No grapheme reaches back over a line's start, so the previous line is
        // enough to find the last boundary of the whole text.
        std::size_t from = line_bounds(text, offset - 1).start;
        std::size_t last = 0;
        tui::for_each_grapheme(text.substr(from, offset - from), [&](std::string_view g) { last = g.size(); });
        return last;
    }
    std::size_t last = 0;
    // The text is cut at the offset, so the last unit seen ends exactly there.
    for (const auto& unit : graphemes::split_graphemes(text.substr(line.start, offset - line.start)))
        last = unit.text.size();
    return last;
}

// Trailing whitespace is dropped before the last class boundary is sought: from 9 in "foo bar  "
// the target is 4. At a line's start it steps back over the line feed.
std::size_t word_left_target(std::string_view text, std::size_t offset) {
    Bounds line = line_bounds(text, offset);
    if (offset == line.start) return offset == 0 ? 0 : offset - 1;
    std::string_view before = qarv::text::trim_end(text.substr(line.start, offset - line.start));
    auto boundary = class_boundary(before, true);
    return boundary ? line.start + *boundary : line.start;
}

void cursor_line_start(std::string_view text, std::size_t& cursor) {
    Bounds line = line_bounds(text, cursor);
    std::string_view body = text.substr(line.start, line.end - line.start);
    std::size_t indent_end = line.start + (body.size() - qarv::text::trim_start(body).size());
    // Toggles between indentation and column zero: in "  foo" the cursor goes from 4 to 2, then to
    // 0, then back to 2.
    cursor = (cursor == line.start || cursor > indent_end) ? indent_end : line.start;
}

void cursor_word_right(std::string_view text, std::size_t& cursor) {
    Bounds line = line_bounds(text, cursor);
    if (cursor == line.end) {
        if (cursor < text.size()) ++cursor;
        return;
    }
    std::string_view rest = qarv::text::trim_start(text.substr(cursor, line.end - cursor));
    // Counted back from the line's end, since trimming removed only leading characters. In "foo
    // bar" the cursor goes from 0 to 3, then to 7.
    std::size_t rest_start = line.end - rest.size();
    auto boundary = class_boundary(rest, false);
    cursor = boundary ? rest_start + *boundary : line.end;
}

// Skips all non-word characters, punctuation included, and then one word: from 1 in "a, b c" it
// removes ", b" and leaves "a c".
void delete_word_right(std::string& text, std::size_t cursor) {
    if (cursor >= text.size()) return;
    Bounds line = line_bounds(text, cursor);
    std::size_t p = cursor;
    std::size_t len = 0;
    while (p < line.end && !word_at(text, p, len)) p += len;
    // No word is left on this line, so the rest of it goes; with the cursor already at its end,
    // the line feed goes and the next line is joined.
    if (p == line.end) {
        if (cursor < line.end) text.erase(cursor, line.end - cursor);
        else text.erase(line.end, 1);
        return;
    }
    while (p < line.end && word_at(text, p, len)) p += len;
    text.erase(cursor, p - cursor);
}

void delete_to_end_of_line_or_delete_line(std::string& text, std::size_t& cursor) {
    Bounds line = line_bounds(text, cursor);
    // An empty line is removed by erasing its line feed; an empty last line has none, so the text
    // stays as it is.
    if (line.start == line.end) {
        if (line.end < text.size()) text.erase(line.end, 1);
        cursor = std::min(line.start, text.size());
    } else if (cursor < line.end) {
        text.erase(cursor, line.end - cursor);
    } else {
        // At the end of a filled line this length covers the line feed, or is 0 at the end of the
        // text.
        text.erase(cursor, grapheme_len_at(text, cursor));
    }
}

void insert(std::string& text, std::size_t& cursor, std::string_view inserted) {
    // Clamped first because std::string::insert throws for a position past the end.
    cursor = std::min(cursor, text.size());
    text.insert(cursor, inserted);
    cursor += inserted.size();
}

// Counts code points, not display units: in "aé b", index 2 gives byte 3. An index past the end
// gives the text's size.
std::size_t char_index_to_byte_offset(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index && pos < text.size(); ++i) {
        std::size_t len = 0;
        char_at(text, pos, len);
        pos += len;
    }
    return pos;
}

}  // namespace qarv::utils::input_edit
