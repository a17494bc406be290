// The transcript region of a frame: the banner block, one blank row and the
// entry rows, bottom-aligned while everything fits, else one column narrower
// beside a scrollbar and scrolled by the position kept as rows from the bottom.
// Each call rebuilds the banner block, takes the entry rows from the layout
// cache (at the full width only as many as tell whether they fit), reconciles the scroll position (anchor, jump, growth), paints the
// visible rows and refills the hit lists and the selection region.
//
//   ui::transcript::DrawState s{...};          // references into the view state
//   ui::transcript::draw(s, buf, area);
//   auto block = ui::transcript::with_promo(banner, promo, width);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "ui/selection/region.hpp"
#include "ui/selection/table.hpp"
#include "transcript/transcript.hpp"
#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "ui/markdown/links.hpp"
#include "ui/transcript/hits.hpp"
#include "ui/transcript/layout.hpp"
#include "utils/scroll.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::ui::markdown::cache {
class MarkdownCache;
}  // namespace qarv::ui::markdown::cache

namespace qarv::ui::transcript {

// The scroll fields of the view, all rows from the bottom of the document.
struct ScrollFields {
    utils::scroll::Row& offset;
    utils::scroll::Row& target;
    utils::scroll::Row& last_document_height;
    bool& at_top;
    std::optional<utils::scroll::ScrollAnchor>& anchor;
    std::optional<std::size_t>& pending_jump;
    bool& scrollbar_shown;
};

struct DrawState {
    const ::qarv::transcript::Transcript& transcript;
    utils::transcript_cache::TranscriptCache& cache;
    markdown::cache::MarkdownCache* markdown = nullptr;
    user_rows::UserRows* user_rows = nullptr;
    const std::vector<tui::Line>& banner;
    const std::optional<std::string>& promo;
    // The viewed subagent's placeholder text, when its transcript has nothing to show.
    std::optional<std::string> placeholder;
    const layout::ExpandedSet& expanded;
    ScrollFields scroll;
    HitLists hits;
    Viewport& viewport;
    ui::selection::region::Region& region;
    ui::mouse::Regions& mouse_regions;
    std::optional<tui::Position> hover;
    std::uint64_t tick = 0;
    std::optional<std::string> queue_selection;
    bool queue_paused = false;
    std::optional<std::string> rewind_selection;
    const ui::selection::table::TableCellSelection* table_selection = nullptr;
    std::size_t theme_index = 0;
};

markdown::links::LinkedLines with_promo(const std::vector<tui::Line>& banner, const std::optional<std::string>& promo,
                                        std::uint16_t width);

void draw(DrawState& state, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::transcript
