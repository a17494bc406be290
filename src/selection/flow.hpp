// Turning a stream selection's two end points into the runs of screen cells
// to highlight or copy: word and line snapping, gutter glyphs of the
// transcript's blocks, hanging indents and blank rows.
//
//   auto spans = flow::resolve(sel, mode, buf, area, indents, /*keep_blank_rows=*/true);
#pragma once

#include <cstdint>
#include <vector>

#include "ui/selection/region.hpp"
#include "tui/buffer.hpp"
#include "ui/transcript/hits.hpp"

namespace qarv::selection::flow {

struct Selection {
    ui::selection::Point anchor;
    ui::selection::Point head;
    std::int32_t origin = 0;  // document row = screen row - origin
    bool end_exclusive = false;
    bool strip_gutters = false;
};

// One resolved screen row.
struct Row {
    std::uint16_t screen_row = 0;
    std::uint16_t content_start = 0;
    std::uint16_t content_end = 0;  // the last non-blank column
    std::uint16_t first = 0;        // selected columns, inclusive
    std::uint16_t last = 0;
};

// The rows of [top, bottom) whose text, after their gutter glyphs, starts with
// a `width`-column line-number gutter (digits, blanks and a diff sign), as
// hanging indents: copied text then leaves the numbers out. Header and
// warning rows of the same block keep their text.
std::vector<ui::transcript::HangingIndent> number_gutter_rows(const tui::Buffer& buf, tui::Rect area,
                                                              std::uint16_t top, std::uint16_t bottom,
                                                              std::uint16_t width);

// `mode`: 0 character, 1 word, 2 line. Spans top to bottom.
std::vector<ui::selection::Span> resolve(const Selection& sel, std::uint8_t mode, const tui::Buffer& buf, tui::Rect area,
                          const std::vector<ui::transcript::HangingIndent>& indents, bool keep_blank_rows);

}  // namespace qarv::selection::flow
