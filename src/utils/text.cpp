/*
 * Cleans, measures, wraps and escapes text before it is shown. The width-aware functions count
 * terminal columns by way of the tui grapheme functions, while the others work on bytes or UTF-8
 * characters; replacing single ASCII bytes in place is sound because such a byte never occurs
 * inside a multi-byte character. `wrap_hard` splits at line breaks and hands each piece to
 * `wrap_line`, and `markdown_literal` repairs its input before splitting it into characters to
 * test and escape. Results own their bytes, and no state is kept between calls.
 */
#include "utils/text.hpp"

#include <algorithm>
#include <charconv>

#include "common/utf8.hpp"
#include "tui/unicode.hpp"

namespace qarv::utils::text {
namespace {

std::size_t width_of(std::string_view s) { return static_cast<std::size_t>(tui::display_width(s)); }

// The UTF-8 characters of `text`, each as its bytes.
std::vector<std::string_view> utf8_characters(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Starting at 1 makes every pass advance, even over a stray continuation byte.
        std::size_t n = 1;
        while (i + n < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[i + n]))) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// `c` must not be empty, as its first byte is read unchecked.
bool is_control_character(std::string_view c) {
    const auto b0 = static_cast<unsigned char>(c[0]);
    if (c.size() == 1) return b0 < 0x20 || b0 == 0x7f;
    // U+0080..U+009F are C2 80..C2 9F.
    return c.size() == 2 && b0 == 0xc2 && static_cast<unsigned char>(c[1]) <= 0x9f;
}

}  // namespace

std::string multi_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '\r') {
            out += '\n';
            // The pair gives one newline, so "a\r\nb" becomes "a\nb", while "\r\r\n" gives two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (b == '\t' || b == '\n' || (b >= 0x20 && b != 0x7F)) {
            // Bytes from 0x80 up pass the test above, so multi-byte characters are copied whole.
            out += text[i];
        }
    }
    return out;
}

std::string expand_tabs(std::string_view text) {
    if (text.find('\t') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    // Width of out[0, measured) plus the width of the text since then; spaces
    // and the text after them never join one grapheme in a way that changes
    // the sum, so measuring piecewise equals measuring the whole output.
    std::size_t width = 0;
    std::size_t measured = 0;
    for (char c : text) {
        if (c != '\t') {
            out += c;
            continue;
        }
        width += width_of(std::string_view(out).substr(measured));
        // Gives 1 to 8 spaces: "ab\t" gets 6, and a tab already at column 8 gets a full 8.
        std::size_t spaces = 8 - width % 8;
        out.append(spaces, ' ');
        width += spaces;
        // The spaces are already in `width`, so the next measurement must start after them or they
        // would count twice.
        measured = out.size();
    }
    return out;
}

std::string ellipsize(std::string_view text, std::size_t max_width) {
    // One walk that stops where the width runs out, so that a long text costs
    // what a short one does. `keep` ends the longest part of at most
    // max_width - 1 columns, the part kept before the ellipsis.
    std::size_t total = 0;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = tui::next_grapheme_length(text.substr(i));
        total += static_cast<std::size_t>(tui::grapheme_width(text.substr(i, n)));
        if (total > max_width) return max_width == 0 ? std::string() : std::string(text.substr(0, keep)) + "…";
        i += n;
        // Strictly less, which reserves a column for the ellipsis: "abcdef" at 4 keeps "abc" when
        // "e" brings the total to 5, giving "abc…".
        if (total < max_width) keep = i;
    }
    return std::string(text);
}

std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
    if (width == 0) return {std::string(line)};
    std::vector<std::string> lines;
    std::string current;
    std::size_t current_width = 0;
    auto finish = [&] {
        lines.push_back(std::move(current));
        current.clear();
        current_width = 0;
    };
    bool first = true;
    for (;;) {
        // Splitting at each single space turns a run of spaces into empty words, which is how "a
        // b" keeps both spaces when it fits.
        std::size_t space = line.find(' ');
        std::string_view word = line.substr(0, space);
        std::size_t word_width = width_of(word);
        while (word_width > width) {
            // An overlong word starts on a line of its own: "ab abcdef" at 4 gives "ab", "abcd",
            // "ef". The remainder "ef" becomes the current line, so later words can still join it.
            if (!current.empty()) finish();
            // Cut before the first grapheme after the first at which the running
            // width exceeds the limit.
            std::size_t cut = tui::next_grapheme_length(word);
            std::size_t run = static_cast<std::size_t>(tui::grapheme_width(word.substr(0, cut)));
            while (cut < word.size()) {
                std::size_t n = tui::next_grapheme_length(word.substr(cut));
                auto w = static_cast<std::size_t>(tui::grapheme_width(word.substr(cut, n)));
                if (run + w > width) break;
                run += w;
                cut += n;
            }
            lines.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
            // Expects a word's width to be the sum of its graphemes' widths; the remainder is not
            // measured again.
            word_width -= run;
        }
        if (first) {
            current.append(word);
            current_width += word_width;
        } else if (current.empty()) {
            // An empty current line with nothing finished yet means the line began with a space,
            // which is kept; after a break the space is dropped.
            if (lines.empty()) {
                current += ' ';
                ++current_width;
            }
            current.append(word);
            current_width += word_width;
        } else if (current_width + 1 + word_width > width) {
            finish();
            current.append(word);
            current_width = word_width;
        } else {
            current += ' ';
            current.append(word);
            current_width += 1 + word_width;
        }
        first = false;
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    // Runs even when nothing is pending, so an empty input still yields one empty line.
    finish();
    return lines;
}

std::vector<std::string> wrap_hard(std::string_view text, std::size_t width) {
    std::vector<std::string> out;
    // Declared outside the loop because `line` may view it until `wrap_line` has copied the text.
    std::string spaced;
    for (;;) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // "\r\n" is one line break; any other carriage return shows as a space.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) {
            spaced.assign(line);
            std::replace(spaced.begin(), spaced.end(), '\r', ' ');
            line = spaced;
        }
        auto piece = wrap_line(line, width);
        out.insert(out.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Only one "+" was removed, so "+", "++5" and "-5" all stop here.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Overflow sets `ec`, while trailing text such as the "a" in "12a" leaves `end` short of the
    // input's end.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::string markdown_literal(std::string_view text) {
    // `chars` holds views into this string, so it has to outlive them.
    const std::string valid = utf8::to_valid(text);
    auto chars = utf8_characters(valid);
    for (auto& c : chars)
        if (is_control_character(c)) c = " ";
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view c = chars[i];
        if (c.size() == 1 && std::string_view("!#&*.:<>[\\]_`").find(c[0]) != std::string_view::npos) {
            out += '\\';
        } else if (c == "~") {
            // Neighbours on both sides are checked so that each tilde of a run is escaped: "a~~b"
            // becomes "a\~\~b", but "~5" is unchanged.
            const bool before = i > 0 && chars[i - 1] == "~";
            const bool after = i + 1 < chars.size() && chars[i + 1] == "~";
            if (before || after) out += '\\';
        }
        out += c;
    }
    return out;
}

std::string tabs_as_spaces(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\t', ' ');
    return out;
}

std::string code_point_escape(char32_t c) {
    // Eight hex digits hold any 32-bit value, so the conversion cannot run out of room.
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
    std::string out = "\\u{";
    out.append(digits, end);
    out += '}';
    return out;
}

}  // namespace qarv::utils::text
