// What the transcript view leaves behind each frame for the mouse layer: the
// entry regions, the links on screen, the diff gutters, the drawn table cells,
// the visible entries, the hanging indents of wrapped rows and the viewport it
// scrolled. The view rebuilds them on every draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <optional>

#include "ui/selection/table.hpp"
#include "tui/layout.hpp"
#include "utils/scroll.hpp"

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
    utils::scroll::Row content_rows = 0;
    std::uint16_t viewport_rows = 0;
};

// The screen rows [first_row, end_row) of one entry, or of a tool group's header
// row (then with no header_row and the group's id).
struct EntryRegion {
    std::uint16_t first_row = 0;
    std::uint16_t end_row = 0;
    std::optional<std::uint16_t> header_row;  // the entry's first content row, when on screen
    std::string entry_id;
    bool operator==(const EntryRegion&) const = default;
};

// Screen rows [top, bottom) of an edit diff whose line numbers take `gutter` columns.
struct DiffGutterRegion {
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    std::uint16_t gutter = 0;
    bool operator==(const DiffGutterRegion&) const = default;
};

// The hit lists one transcript paint fills.
struct HitLists {
    std::vector<EntryRegion>& regions;
    std::vector<VisibleLink>& links;
    std::vector<DiffGutterRegion>& gutters;
    std::vector<ui::selection::table::TableCellHit>& cells;
    std::vector<utils::scroll::VisibleEntry>& visible;

    void clear() {
        regions.clear();
        links.clear();
        gutters.clear();
        cells.clear();
        visible.clear();
    }
};

}  // namespace qarv::ui::transcript
