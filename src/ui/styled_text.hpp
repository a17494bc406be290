// Width-aware cutting and wrapping of already-styled text. Widths are terminal
// cells; a grapheme's width is that of its whole character sequence.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.hpp"
#include "tui/text.hpp"

namespace qarv::ui::styled_text {

struct StyledChar {
    char32_t ch = 0;
    tui::Style style;
    bool operator==(const StyledChar&) const = default;
};

// Every character of every span, in order, with its span's style (an invalid
// UTF-8 byte reads as U+FFFD).
std::vector<StyledChar> styled_chars(const std::vector<tui::Span>& spans);

// Appends `ch` to the last span when it has `style`, else as a new span.
void push(std::vector<tui::Span>& spans, char32_t ch, const tui::Style& style);

// Adjacent characters of equal style joined into one span.
std::vector<tui::Span> merge(const std::vector<StyledChar>& chars);

// The spans filling the first `width` cells and those of the rest. The first
// grapheme always goes left, even when wider than `width`; a grapheme that
// would straddle the limit goes right.
std::pair<std::vector<tui::Span>, std::vector<tui::Span>> split_at_width(const std::vector<tui::Span>& spans,
                                                                         std::size_t width);

// Rows of at most max(width, 1) cells, broken before any grapheme that would
// overflow a non-empty row; a grapheme wider than the limit gets a row of its
// own. At least one row (empty input gives one empty row).
std::vector<tui::Line> wrap_hard(const std::vector<tui::Span>& spans, std::size_t width);

}  // namespace qarv::ui::styled_text
