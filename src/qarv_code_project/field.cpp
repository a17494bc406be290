/*
 * Keeps the text, caret, selection and scroll position of a one-line input. Offsets into the text
 * are bytes, while scrolling and hit-testing work in display columns, with `cluster_width` linking
 * the two. `edit` leaves `scroll` alone, so `scroll_to_cursor` has to follow it.
 */
#include "qarv_code_project/field.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "composer/chat_input.hpp"
#include "utils/keymap.hpp"
#include "tui/unicode.hpp"

namespace qarv::qarv_code_project::field {

namespace field_detail {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace field_detail

std::size_t cluster_width(std::string_view cluster) {
    if (cluster.empty()) return 0;
    std::size_t len = 0;
    if (field_detail::is_control(tui::decode_utf8(cluster, len))) return 0;
    // A negative width is raised to 0 first, as the cast would make it huge.
    return static_cast<std::size_t>(std::max(0, tui::grapheme_width(cluster)));
}

Field Field::make(std::string_view text) {
    Field f;
    f.text = std::string(text.substr(0, utf8::floor_boundary(text, std::min(text.size(), kMaxFieldBytes))));
    f.cursor = f.text.size();
    f.anchor = 0;
    return f;
}

void Field::edit(std::uint32_t code) {
    if (code == utils::keymap::kNone) return;
    if (!utils::keymap::is_char(code)) {
        utils::text_edit::apply(code, text, cursor, anchor);
        return;
    }
    const auto c = static_cast<char32_t>(code);
    if (field_detail::is_control(c)) return;
    std::string encoded;
    tui::append_utf8(encoded, c);
    utils::text_edit::normalize_positions(text, cursor, anchor);
    const auto range = utils::text_edit::selection_range(anchor, cursor, text);
    const std::size_t selected = range ? range->second - range->first : 0;
    // Checked before anything is erased, so a refused character leaves the selection intact. A
    // full field with 3 bytes selected still accepts a one-byte character and ends at 65,534
    // bytes.
    if (text.size() - selected + encoded.size() > kMaxFieldBytes) return;
    std::size_t at = cursor;
    if (range) {
        text.erase(range->first, selected);
        // The old caret may lie past the erased part: typing X over "bc" in "abcd" inserts at 1,
        // giving "aXd" with the caret at 2.
        at = range->first;
    }
    text.insert(at, encoded);
    cursor = at + encoded.size();
    anchor.reset();
}

void Field::scroll_to_cursor(std::size_t width) {
    const std::size_t w = std::max<std::size_t>(width, 1);
    const std::size_t end = utf8::floor_boundary(text, std::min(cursor, text.size()));
    std::size_t cursor_col = 0;
    tui::for_each_grapheme(std::string_view(text).substr(0, end),
                           [&](std::string_view g) { cursor_col += cluster_width(g); });
    // Puts the caret in the last visible column: at width 10, caret column 12 gives 3.
    const std::size_t target = cursor_col > w - 1 ? cursor_col - (w - 1) : 0;
    // The first character boundary at or right of the target column.
    std::size_t col = 0;
    tui::for_each_grapheme(text, [&](std::string_view g) {
        if (col < target) col += cluster_width(g);
    });
    scroll = col;
}

std::size_t Field::offset_at_column(std::size_t column) const {
    std::size_t col = 0;
    std::size_t offset = 0;
    std::optional<std::size_t> found;
    tui::for_each_grapheme(text, [&](std::string_view g) {
        // The walk can't be stopped early, so later clusters are skipped.
        if (found) return;
        const std::size_t right = col + cluster_width(g);
        if (right > column) {
            found = offset;
            return;
        }
        col = right;
        offset += g.size();
    });
    return found.value_or(text.size());
}

}  // namespace qarv::qarv_code_project::field
