/*
 * Splits and wraps styled text by terminal columns without cutting a grapheme apart. Spans are
 * flattened into characters that carry their style, for_each_grapheme measures them in groups, and
 * push rebuilds spans from the result. Neighbouring spans of equal style come back joined, and
 * empty spans disappear.
 */
#include "ui/styled_text.hpp"

#include <algorithm>
#include <string>

#include <utf8proc.h>

#include "tui/unicode.hpp"

namespace qarv::ui::styled_text {
namespace {

// Calls fn(first char index, char count, width) for each grapheme of the text
// the characters spell; fn returns false to stop.
template <typename Fn>
void for_each_grapheme(const std::vector<StyledChar>& chars, Fn&& fn) {
    // Grapheme boundaries are found on UTF-8 bytes, so the text is spelled out again. Counting the
    // decoded characters maps each grapheme back to positions in chars: an "e" with a combining
    // accent has count 2 and width 1.
    std::string plain;
    plain.reserve(chars.size());
    for (const auto& c : chars) tui::append_utf8(plain, c.ch);
    std::string_view rest = plain;
    std::size_t index = 0;
    while (!rest.empty()) {
        std::size_t len = tui::next_grapheme_length(rest);
        std::string_view g = rest.substr(0, len);
        std::size_t count = 0;
        for (std::size_t pos = 0; pos < g.size(); ++count) {
            std::size_t n = 0;
            tui::decode_utf8(g.substr(pos), n);
            pos += n;
        }
        if (!fn(index, count, static_cast<std::size_t>(tui::grapheme_width(g)))) return;
        index += count;
        rest.remove_prefix(len);
    }
}

}  // namespace

std::vector<StyledChar> styled_chars(const std::vector<tui::Span>& spans) {
    std::vector<StyledChar> out;
    for (const auto& span : spans) {
        std::string_view text = span.content;
        while (!text.empty()) {
            std::size_t n = 0;
            char32_t c = tui::decode_utf8(text, n);
            out.push_back({c, span.style});
            text.remove_prefix(n);
        }
    }
    return out;
}

void push(std::vector<tui::Span>& spans, char32_t ch, const tui::Style& style) {
    if (spans.empty() || spans.back().style != style) spans.emplace_back(std::string(), style);
    tui::append_utf8(spans.back().content, ch);
}

std::vector<tui::Span> merge(const std::vector<StyledChar>& chars) {
    std::vector<tui::Span> out;
    for (const auto& c : chars) push(out, c.ch, c.style);
    return out;
}

// Takes whole graphemes while they fit. The first is taken even if it is wider than width, so the
// left part is empty only for empty input. With width 3, "ab" followed by a two-column character
// splits after "b".
std::pair<std::vector<tui::Span>, std::vector<tui::Span>> split_at_width(const std::vector<tui::Span>& spans,
                                                                         std::size_t width) {
    auto chars = styled_chars(spans);
    std::size_t taken = 0;
    std::size_t total = 0;
    for_each_grapheme(chars, [&](std::size_t first, std::size_t count, std::size_t w) {
        if (taken > 0 && total + w > width) return false;
        total += w;
        taken = first + count;
        return true;
    });
    auto split = chars.begin() + static_cast<std::ptrdiff_t>(taken);
    return {merge({chars.begin(), split}), merge({split, chars.end()})};
}

// Breaks at graphemes, not at words: "abcde" at width 2 gives "ab", "cd" and "e". Width 0 is
// treated as 1, and a grapheme wider than the limit gets a line to itself.
std::vector<tui::Line> wrap_hard(const std::vector<tui::Span>& spans, std::size_t width) {
    const std::size_t limit = std::max<std::size_t>(width, 1);
    auto chars = styled_chars(spans);
    std::vector<tui::Line> lines;
    std::vector<tui::Span> current;
    std::size_t current_width = 0;
    for_each_grapheme(chars, [&](std::size_t first, std::size_t count, std::size_t w) {
        if (!current.empty() && current_width + w > limit) {
            lines.emplace_back(std::move(current));
            // A moved-from vector has unspecified contents, so it is cleared before reuse.
            current.clear();
            current_width = 0;
        }
        for (std::size_t i = first; i < first + count; ++i) push(current, chars[i].ch, chars[i].style);
        current_width += w;
        return true;
    });
    // Runs even when nothing was collected, so empty input yields one empty line.
    lines.emplace_back(std::move(current));
    return lines;
}

}  // namespace qarv::ui::styled_text
