// Transcripts and a drawable view state for the transcript view tests.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "ui/selection/region.hpp"
#include "server/json.hpp"
#include "support/tui_buffer.hpp"
#include "transcript/transcript.hpp"
#include "tui/buffer.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/transcript/document.hpp"
#include "ui/transcript/draw.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::test::view {

using server::json::Json;

// The `local` key is written only when set, so other messages lack it instead of holding false.
// The content is an array with one text part, which is why an edit of the text goes through
// content[0].
inline Json message(const std::string& id, const std::string& role, const std::string& text, bool local = false) {
    Json j{{"id", id}, {"type", "message"}, {"role", role},
           {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
    if (local) j["local"] = true;
    return j;
}

// A finished tool call that joins tool groups.
inline Json tool(const std::string& id, const char* status = "completed") {
    // Tools inserted one after another form a group. The display message and the output are built
    // from the id, as in "file t1" and "out t1", so entries stay distinct.
    return Json{{"id", id}, {"type", "effect"},
                {"detail", {{"kind", "read"}, {"toolName", "read_file"}, {"display", {{"verb", "Read"}, {"message", "file " + id}}}}},
                {"state", {{"status", status}, {"outputText", "out " + id}}}};
}

// Everything ui::transcript::draw reads and writes, owned.
struct Scene {
    transcript::Transcript transcript;
    utils::transcript_cache::TranscriptCache cache;
    ui::markdown::cache::MarkdownCache markdown;
    ui::transcript::user_rows::UserRows user_rows;
    std::vector<tui::Line> banner{tui::Line("BANNER")};
    std::optional<std::string> promo;
    std::set<std::string> expanded;
    // Offset and target count rows up from the bottom: 0 shows the newest rows. The document row
    // at the top of the view is the content height minus the view height minus the offset.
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
    std::uint64_t tick = 0;

    void add(const Json& j) { transcript.insert(j, false); }

    // Only the buffer is new on each call. Caches, scroll position and any pending jump stay in
    // the scene, so a second draw continues from the first, and a test needing a fresh view needs
    // a fresh Scene.
    tui::Buffer draw(std::uint16_t width, std::uint16_t height) {
        tui::Buffer buf(tui::Rect{0, 0, width, height});
        // This starts a new frame before anything is drawn, so that rows held for the previous
        // frame may give way to those of this one.
        user_rows.start_frame();
        ui::transcript::DrawState s{
            .transcript = transcript,
            .cache = cache,
            .markdown = &markdown,
            .user_rows = &user_rows,
            .banner = banner,
            .promo = promo,
            .placeholder = std::nullopt,
            .expanded = expanded,
            .scroll = {offset, target, last_height, at_top, anchor, jump, scrollbar},
            .hits = {regions, links, gutters, cells, visible},
            .viewport = viewport,
            .region = region,
            .mouse_regions = mouse,
            .hover = std::nullopt,
            .tick = tick,
        };
        ui::transcript::draw(s, buf, buf.area());
        return buf;
    }

    // What an off-screen selection slice of a transcript region beside its
    // scrollbar reads; the rows are left to the caller.
    ui::transcript::document::SliceContext slice_context(std::uint16_t width, std::uint16_t height) const {
        // The context points into this scene, which must outlive it. The scrollbar is assumed and
        // no promo is set, so a test with a promo or a view that fits must overwrite those fields.
        ui::transcript::document::SliceContext ctx;
        ctx.region = tui::Rect{0, 0, width, height};
        ctx.scrollbar = true;
        ctx.banner = &banner;
        ctx.transcript = &transcript;
        ctx.cache = &cache;
        ctx.expanded = &expanded;
        return ctx;
    }
};

}  // namespace qarv::test::view
