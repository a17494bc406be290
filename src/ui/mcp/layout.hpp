// The MCP screen's rows as styled, word-wrapped screen lines.
//
//   auto lines = ui::mcp::layout::lines(rows, app.mcp->selected, width);
//   for (const VisualLine& l : lines) ... l.spans, l.row, l.selected
//
// Every piece of text is filtered first (control characters dropped, line
// feeds kept and then split on), and widths count Unicode scalar values. The
// wrap never breaks a word: one longer than the width stands alone and
// overflows its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/rows.hpp"
#include "tui/style.hpp"

namespace qarv::ui::mcp::layout {

struct StyledChar {
    char32_t c;
    tui::Style style;
};
using StyledLine = std::vector<StyledChar>;

struct VisualLine {
    std::vector<std::pair<std::string, tui::Style>> spans;
    std::size_t row = 0;  // index of the row it was made from
    bool selected = false;
};

// With a `limit`, the layout stops once it holds more lines than that (enough
// to tell that the list overflows).
std::vector<VisualLine> lines(const std::vector<qarv::mcp::rows::Row>& rows, std::optional<std::size_t> highlighted,
                              std::size_t width, std::size_t limit = SIZE_MAX);
// Wraps at runs of spaces; a width of 0 counts as 1; at least one line.
std::vector<StyledLine> wrap_line(const StyledLine& line, std::size_t width);

// The styles of the list, by theme role; `highlighted` gives the highlighted row's.
struct Styles {
    tui::Style base, muted, separator, accent, ok;
};
Styles styles(bool highlighted);

}  // namespace qarv::ui::mcp::layout
