// A transcript and the view state one frame of it draws with, for the
// benchmarks that time the transcript view.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "ui/selection/region.hpp"
#include "transcript/transcript.hpp"
#include "tui/buffer.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/transcript/draw.hpp"

namespace qarv::bench {

// Nothing here is cleared between frames except what frame() resets, so the memo, the markdown
// cache and the kept prompt rows of one call are there for the next. That is what lets a benchmark
// time a repeated frame apart from the first.
struct TranscriptScene {
    transcript::Transcript transcript;
    utils::transcript_cache::TranscriptCache cache;
    ui::markdown::cache::MarkdownCache markdown;
    ui::transcript::user_rows::UserRows user_rows;
    std::vector<tui::Line> banner{tui::Line("banner")};
    std::optional<std::string> promo;
    std::set<std::string> expanded;
    std::size_t theme_index = 0;
    utils::scroll::Row offset = 0, target = 0, last_height = 0;
    bool at_top = false, scrollbar = false;
    std::optional<utils::scroll::ScrollAnchor> anchor;
    std::optional<std::size_t> jump;
    std::vector<ui::transcript::EntryRegion> regions;
    std::vector<ui::transcript::VisibleLink> links;
    std::vector<ui::transcript::DiffGutterRegion> gutters;
    std::vector<ui::selection::table::TableCellHit> cells;
    std::vector<utils::scroll::VisibleEntry> visible;
    ui::transcript::Viewport viewport;
    ui::selection::region::Region region;
    ui::mouse::Regions mouse;
    // The buffer stays 200 columns wide whatever width frame() is given, so a width above 200
    // would name columns it does not have.
    tui::Buffer buf{tui::Rect{0, 0, 200, 60}};
    bool keep_prompt_rows = true;  // false: prompts are wrapped on every frame

    // Draws the transcript region of a `width` x 60 frame.
    void frame(std::uint16_t width = 200) {
        // After a 200-column frame, one of 199 columns draws into a rectangle without column 199.
        // Without the reset that column would keep its old cells.
        buf.reset();
        mouse.clear();
        markdown.start_frame();
        // Called even when keep_prompt_rows is false and the draw gets a null pointer in place of
        // user_rows.
        user_rows.start_frame();
        // Built anew on each call, so a field changed between frames, such as theme_index or
        // keep_prompt_rows, counts from the next frame on.
        ui::transcript::DrawState s{
            .transcript = transcript,
            .cache = cache,
            .markdown = &markdown,
            .user_rows = keep_prompt_rows ? &user_rows : nullptr,
            .banner = banner,
            .promo = promo,
            .placeholder = std::nullopt,
            .expanded = expanded,
            .scroll = {offset, target, last_height, at_top, anchor, jump, scrollbar},
            .hits = {regions, links, gutters, cells, visible},
            .viewport = viewport,
            .region = region,
            .mouse_regions = mouse,
            .theme_index = theme_index,
        };
        ui::transcript::draw(s, buf, tui::Rect{0, 0, width, 60});
    }
};

}  // namespace qarv::bench
