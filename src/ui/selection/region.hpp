// The selectable surfaces the drawers register each frame, the end points of
// a selection on them, and the text of a resolved selection.
//
//   Region r;  r.area = ...;  r.selectable(col, row);
//   auto kept = region::split(spans, r.holes);          // cut around the holes
//   std::string text = region::extract(buf, kept);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"

namespace qarv::ui::selection {

// One highlighted or copied run of a row, columns inclusive.
struct Span {
    std::uint16_t row = 0;
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const Span&) const = default;
};

// A selection end: a column and a document row.
struct Point {
    std::uint16_t column = 0;
    std::int32_t row = 0;
    bool operator==(const Point&) const = default;
};

}  // namespace qarv::ui::selection

namespace qarv::ui::selection::region {

// The surfaces: the document (the transcript, or the trust dialog while it is
// open), the toast under the pointer, the loading row, the question input.
inline constexpr std::uint8_t kDocument = 0;
inline constexpr std::uint8_t kToast = 1;
inline constexpr std::uint8_t kStatus = 2;
inline constexpr std::uint8_t kQuestionInput = 3;
inline constexpr std::uint8_t kSlots = 4;

enum class ScrollTarget : std::uint8_t { None = 0, Transcript = 1, TrustBody = 2 };

// A run of a row that cannot be selected.
using Hole = Span;

struct Region {
    tui::Rect area;     // the text rectangle
    tui::Rect content;  // the scrolling body inside it (empty when it does not scroll)
    std::int32_t origin = 0;  // the screen row of document row 0
    ScrollTarget scroll = ScrollTarget::None;
    bool scrollbar = false;      // the area's last column holds a scrollbar
    bool end_exclusive = false;  // a character selection ends before the head's cell
    std::vector<Hole> holes;     // the document and the question input only

    // Inside the area and not on the scrollbar column (for the trust dialog's
    // body only its body rows of that column are the bar's).
    bool contains(std::uint16_t column, std::uint16_t row) const;
    // As `contains`, and outside every hole.
    bool selectable(std::uint16_t column, std::uint16_t row) const;
};

// The parts of each span outside every overlapping hole of its row.
std::vector<Span> split(const std::vector<Span>& spans, const std::vector<Hole>& holes);

// The spans' cells, each row right-trimmed, rows joined by "\n".
std::string extract(const tui::Buffer& buf, const std::vector<Span>& spans);

}  // namespace qarv::ui::selection::region
