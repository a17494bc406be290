// What the transcript view leaves behind each frame for the mouse layer: the
// links on screen, the hanging indents of wrapped rows, the drawn table cells
// and the viewport it scrolled. The view rebuilds them on every draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tui/layout.hpp"

namespace qarv::ui::transcript {

enum class LinkKind : std::uint8_t { Web, File, Image };

struct LinkSpan {
    std::uint16_t row = 0;
    std::uint16_t column = 0;  // first column
    std::uint16_t width = 0;
};

struct VisibleLink {
    std::string target;
    LinkKind kind = LinkKind::Web;
    std::vector<LinkSpan> spans;

    bool covers(std::uint16_t column, std::uint16_t row) const {
        for (const auto& s : spans) {
            if (s.row == row && column >= s.column && column - s.column < s.width) return true;
        }
        return false;
    }
};

// Rows [first_row, end_row) continue a wrapped item and hang `indent` columns.
struct HangingIndent {
    std::uint16_t first_row = 0;
    std::uint16_t end_row = 0;
    std::uint16_t indent = 0;
};

// The scrolled part of the transcript: where it sits and how much there is.
struct Viewport {
    tui::Rect rect;
    std::uint16_t content_rows = 0;
    std::uint16_t viewport_rows = 0;
};

// Keeps a toggled entry in place while the layout changes around it.
struct EntryAnchor {
    std::string entry_id;
    std::uint64_t entry_index = 0;
    std::uint16_t top = 0;  // the layout row's top and height
    std::uint16_t height = 0;
    std::uint16_t relative_row = 0;  // the clicked row below the transcript's top
    bool expanded = false;           // the click expanded the entry
};

}  // namespace qarv::ui::transcript
