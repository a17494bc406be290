// Measuring and painting the transcript's rows. One measure serves the banner
// block, the layout and the cache: lines that fit are counted, others take the
// rows of the toolkit's word-wrapping paragraph that keeps leading white space,
// the same paragraph that paints them.
//
//   viewport::fits(lines, width)              no line wider than the width (width > 0)
//   viewport::measure(lines, width)           rows the lines take
//   viewport::render(expanded, cache, hits, hover, transcript, buf, request)
//   paint::place(buf, lines, origin, rect, hover, links)   a block at document origin
//
// Control characters take no column (the buffer drops them), so measuring
// equals painting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/selection/table.hpp"
#include "transcript/transcript.hpp"
#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "ui/markdown/links.hpp"
#include "ui/transcript/hits.hpp"
#include "ui/transcript/layout.hpp"

namespace qarv::ui::transcript {

using utils::transcript_cache::TranscriptLayout;

// The display width of a line as the buffer draws it (control characters 0).
std::size_t drawn_width(const tui::Line& line);

namespace viewport {

bool fits(const std::vector<tui::Line>& lines, std::uint16_t width);
std::uint16_t measure_known(const std::vector<tui::Line>& lines, std::size_t count, std::uint16_t width, bool fits);
std::uint16_t measure(const std::vector<tui::Line>& lines, std::uint16_t width);
// Banner height + 1 + the layout's height (no separator row without entries).
utils::scroll::Row document_height(const markdown::links::LinkedLines& banner, const TranscriptLayout& layout,
                                   std::uint16_t width);

// What one paint of the viewport needs besides the shared state.
struct Request {
    const TranscriptLayout* layout = nullptr;
    const markdown::links::LinkedLines* banner = nullptr;
    tui::Rect area;
    std::uint64_t tick = 0;
    std::optional<std::string> queue_selected;
    const ui::selection::table::TableCellSelection* table_selection = nullptr;
    std::optional<std::string> rewind_selected;
    std::int32_t origin = 0;  // the screen row of document row 0
    std::uint16_t content_width = 0;
    bool queue_paused = false;
    user_rows::UserRows* user_rows = nullptr;  // where prompts' rows are kept
};

void render(const layout::ExpandedSet& expanded, markdown::cache::MarkdownCache* cache, HitLists& hits,
            std::optional<tui::Position> hover, const ::qarv::transcript::Transcript& transcript, tui::Buffer& buf,
            const Request& request);

}  // namespace viewport

namespace paint {

// Lines from `skip` on, one per row, at most `count` of them, from (x, y).
void paint_prewrapped(tui::Buffer& buf, const std::vector<tui::Line>& lines, std::size_t skip, std::uint16_t x,
                      std::uint16_t y, std::uint16_t width, std::uint16_t count);
// Lines as the wrapping paragraph scrolled up by `skip` rows into `area`.
void paint_wrapped(tui::Buffer& buf, const std::vector<tui::Line>& lines, std::size_t skip, tui::Rect area);

// Paints the rows of a block whose first row sits at screen row `origin` that
// fall inside the viewport `area`, repaints the link under the pointer and adds
// the block's links to `links`.
void place(tui::Buffer& buf, const markdown::links::LinkedLines& lines, std::int64_t origin, tui::Rect area,
           std::optional<tui::Position> hover, std::vector<VisibleLink>& links);

}  // namespace paint

}  // namespace qarv::ui::transcript
