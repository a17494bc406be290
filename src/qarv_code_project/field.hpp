// One single-line text field of the project picker (the search field and the
// create form's name and branch), edited with the composer's editing model.
//
//   Field f = Field::make("App");            // all selected: typing replaces it
//   f.edit(utils::keymap::action_for(key));         // a character or an editing action
//   f.scroll_to_cursor(width);               // keeps the caret in view
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarv::qarv_code_project::field {

inline constexpr std::size_t kMaxFieldBytes = 65536;

struct Field {
    std::optional<std::size_t> anchor;  // the other end of the selection
    std::string text;                   // at most kMaxFieldBytes bytes
    std::size_t cursor = 0;             // a byte offset on a character boundary
    std::size_t scroll = 0;             // the display column shown at the left edge

    // The longest prefix of `text` within the limit, wholly selected, caret at its end.
    static Field make(std::string_view text);

    // A character (a line feed, tab or other control character is dropped, and
    // so is one that would pass the limit) or an editing action code of
    // `utils::keymap::action_for`.
    void edit(std::uint32_t code);
    void scroll_to_cursor(std::size_t width);
    // The byte offset of the text column `column` (0 = the text's start): the
    // start of the first character whose right edge lies beyond it.
    std::size_t offset_at_column(std::size_t column) const;

    bool operator==(const Field&) const = default;
};

// Display width of a character cluster in a field: control characters count 0.
std::size_t cluster_width(std::string_view cluster);

}  // namespace qarv::qarv_code_project::field
