/*
 * Draws the transcript area of a frame and, on request, lays out the selected document rows again
 * off screen. Both paths pick the same source, the viewed subagent's transcript and layout cache
 * or else the main ones, and build the banner through one helper, so that a row number can mean
 * the same in both. The draw hands the view's scroll state, hit lists and selection region to the
 * drawing code, then reads the region's origin and the scrollbar flag to settle the mascot and
 * mouse state. The slice works from that region and the caches and changes nothing in the
 * application state itself.
 */
#include "event_loop/transcript_view.hpp"

#include <algorithm>
#include <cstdint>

#include "ui/replay.hpp"
#include "event_loop/app.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/draw.hpp"
#include "ui/transcript/viewport.hpp"
#include "message_queue/events.hpp"
#include "rewind/rewind.hpp"
#include "selection/selection.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"
#include "subagents/view.hpp"

namespace qarv::app {

namespace {

// Needs `startup_config` to be set, since it is dereferenced at once. The lines are built anew on
// each call, so changed counts show in the next frame.
std::vector<tui::Line> banner_lines(const App& app) {
    ui::banner::BannerConfig config;
    const auto& sc = *app.startup_config;
    config.server_version = sc.server_version;
    config.active_model = sc.active_model;
    config.models_count = sc.models_count;
    config.connectors_connected = sc.connectors_connected;
    config.connectors_total = sc.connectors_total;
    config.mcp_servers_enabled = sc.mcp_servers_enabled;
    config.mcp_servers_total = sc.mcp_servers_total;
    config.skills_count = sc.skills_count;
    config.hooks_count = sc.hooks_count;
    config.show_tui_hint = ui::replay::show_tui_hint();
    return app.view->banner.view(config);
}

}  // namespace

void draw_transcript(App& app, tui::Buffer& buf, tui::Rect area) {
    auto& view = *app.view;
    const std::vector<tui::Line> banner = banner_lines(app);

    // A viewed child is drawn in place, with its own layout cache and content
    // height: the main view's height would read the other conversation's
    // size as growth and shift the restored offset.
    auto* child = subagents::view::viewed_transcript(app);
    // `child` is null for the main conversation. Transcript, cache and content height must all
    // belong to the same conversation, or cached rows would be read for the wrong entries.
    const transcript::Transcript& transcript = subagents::view::active_transcript(app);
    auto& cache = child ? child->layout_cache : view.cache;
    auto& content_height = child ? child->content_height : view.last_document_height;

    // Stays null unless the selection lies in the document and covers table cells. It points into
    // `app.selection`, so that selection must stay in place until the draw ends.
    const ui::selection::table::TableCellSelection* table = nullptr;
    if (const auto& sel = app.selection->selection; sel && sel->slot == ui::selection::region::kDocument && sel->table)
        table = &*sel->table;

    view.markdown_cache.start_frame();
    view.user_rows.start_frame();
    ui::transcript::DrawState state{
        .transcript = transcript,
        .cache = cache,
        .markdown = &view.markdown_cache,
        .user_rows = &view.user_rows,
        .banner = banner,
        .promo = app.promo_notice,
        .placeholder = std::nullopt,
        .expanded = view.expanded_ids,
        .scroll = {view.scroll_offset, view.scroll_target, content_height, view.at_top, view.anchor,
                   view.pending_jump, view.scrollbar_shown},
        .hits = {view.entry_rows, view.links, view.diff_gutters, app.selection->table_cells, view.visible_entries},
        .viewport = view.transcript_viewport,
        .region = app.selection->regions[ui::selection::region::kDocument],
        .mouse_regions = view.mouse.regions,
        .hover = view.mouse.hover,
        .tick = view.animation_tick,
        .queue_selection = app.queue->selected_id,
        .queue_paused = app.queue->paused,
        .rewind_selection = app.rewind->target,
        .table_selection = table,
        .theme_index = ui::theme::registry::active_index(),
    };
    // An empty main transcript gets no placeholder; only an empty child does.
    if (child && transcript.is_empty()) state.placeholder = std::string(child->placeholder());
    ui::transcript::draw(state, buf, area);
    // The mascot is the banner's lines 1 to 3, at the top of the document: its
    // timer runs only while they are on screen.
    const auto& document = app.selection->regions[ui::selection::region::kDocument];
    const std::vector<tui::Line> top(banner.begin(), banner.begin() + std::min<std::ptrdiff_t>(std::ssize(banner), 4));
    const std::int64_t mascot_end = std::int64_t{document.origin} + ui::transcript::viewport::measure(top, area.width);
    // With `area.y` 5 and four one-row lines, an origin of 2 ends the mascot at 6, so one row
    // still shows; an origin of 1 ends it at 5, just above the area.
    view.mascot_shown =
        area.height > 0 && mascot_end > area.y && document.origin < std::int64_t{area.y} + area.height;
    // A conversation that fits has no scrollbar: a drag or a held track press
    // on the bar it had ends with it.
    if (!view.scrollbar_shown) {
        auto& mouse = view.mouse;
        // A thumb or track held on another target is left alone.
        if (mouse.thumb && mouse.thumb->target == ui::mouse::MouseTarget::Transcript) mouse.thumb.reset();
        if (mouse.track && mouse.track->target == ui::mouse::MouseTarget::Transcript) mouse.track.reset();
    }
}

std::optional<ui::transcript::document::SelectionSlice> transcript_selection_slice(const App& app) {
    const auto& sel = app.selection->selection;
    if (!sel || sel->slot != ui::selection::region::kDocument || sel->table ||
        sel->scroll != ui::selection::region::ScrollTarget::Transcript)
        return std::nullopt;
    const auto& view = *app.view;
    const auto* child = subagents::view::viewed_transcript(app);
    const transcript::Transcript& transcript = subagents::view::active_transcript(app);
    // `ctx` keeps a pointer to this local, so it has to live until the slice is made.
    const std::vector<tui::Line> banner = banner_lines(app);
    const auto& region = app.selection->regions[ui::selection::region::kDocument];

    ui::transcript::document::SliceContext ctx;
    // The rows go in unsorted: an anchor at row 9 with a head at row 4 is passed as {9, 4}.
    ctx.rows = {{sel->anchor.row, sel->head.row}};
    ctx.region = region.area;
    ctx.scrollbar = region.scrollbar;
    ctx.banner = &banner;
    ctx.promo = &app.promo_notice;
    if (child && transcript.is_empty()) ctx.placeholder = std::string(child->placeholder());
    ctx.transcript = &transcript;
    ctx.cache = child ? &child->layout_cache : &view.cache;
    ctx.expanded = &view.expanded_ids;
    ctx.tick = view.animation_tick;
    ctx.queue_selected = app.queue->selected_id;
    ctx.queue_paused = app.queue->paused;
    return ui::transcript::document::selection_slice(ctx);
}

}  // namespace qarv::app
