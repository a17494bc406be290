// Texts with the cursor and the selection anchor marked in them: "|" is the
// cursor, "^" the anchor. Neither character may appear in the text itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qarv::test {

struct Marked {
    std::string text;
    std::size_t cursor = 0;
    std::optional<std::size_t> anchor;
    bool operator==(const Marked&) const = default;
};

inline Marked parse_marked(std::string_view s) {
    Marked m;
    for (char c : s) {
        if (c == '|') {
            m.cursor = m.text.size();
        } else if (c == '^') {
            m.anchor = m.text.size();
        } else {
            m.text += c;
        }
    }
    return m;
}

inline std::string show_marked(const Marked& m) {
    std::string out;
    for (std::size_t i = 0; i <= m.text.size(); ++i) {
        if (m.anchor == i) out += '^';
        if (m.cursor == i) out += '|';
        if (i < m.text.size()) out += m.text[i];
    }
    return out;
}

}  // namespace qarv::test
