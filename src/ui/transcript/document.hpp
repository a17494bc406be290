// The text of a mouse selection in the transcript: the selected document rows
// rendered again into an off-screen buffer, so a selection can run past the
// viewport's edges. Only the selected rows are rendered; the markdown cache is
// not touched. The buffer's row 0 is the first selected document row, so rows
// of any depth in a long session copy alike (at most 65,535 rows at once).
//
//   if (auto slice = document::selection_slice(ctx)) read(slice->buffer, slice->gutters);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcript/transcript.hpp"
#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "ui/transcript/layout.hpp"
#include "utils/scroll.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::ui::transcript::document {

struct Gutter {
    utils::scroll::Row top = 0;  // document rows [top, bottom)
    utils::scroll::Row bottom = 0;
    std::uint16_t width = 0;     // of the edit diff's line-number gutter
    bool operator==(const Gutter&) const = default;
};

struct SelectionSlice {
    // Area (x, 0, width, rows): buffer row j holds document row first_row + j.
    tui::Buffer buffer;
    std::vector<Gutter> gutters;
    std::uint16_t x = 0;
    utils::scroll::Row first_row = 0;
    std::uint16_t width = 0;
    std::uint16_t rows = 0;
};

// What the slice is taken from.
struct SliceContext {
    std::optional<std::pair<std::int64_t, std::int64_t>> rows;  // the selection's two document rows
    tui::Rect region;                                          // the transcript region
    bool scrollbar = false;                                    // its last column is the scrollbar
    const std::vector<tui::Line>* banner = nullptr;
    // As drawn under the banner: the promo text and the viewed subagent's placeholder.
    const std::optional<std::string>* promo = nullptr;
    std::optional<std::string> placeholder;
    const ::qarv::transcript::Transcript* transcript = nullptr;
    const utils::transcript_cache::TranscriptCache* cache = nullptr;
    const layout::ExpandedSet* expanded = nullptr;
    std::uint64_t tick = 0;
    std::optional<std::string> queue_selected;
    std::optional<std::string> rewind_selected;
    bool queue_paused = false;
};

std::optional<SelectionSlice> selection_slice(const SliceContext& ctx);

// Paints the lines that occupy rows [row, row + height) into the part of `buf`
// they overlap; `row` counts in the rows of `buf`'s area (negative: above it).
void render_segment(tui::Buffer& buf, tui::Rect area, std::int64_t row, std::uint16_t height,
                    std::vector<tui::Line> lines);

}  // namespace qarv::ui::transcript::document
