#include "event_loop/transcript_view.hpp"

#include "entry/replay.hpp"
#include "event_loop/app.hpp"
#include "ui/theme.hpp"
#include "ui/transcript/draw.hpp"

namespace qarv::app {

void draw_transcript(App& app, tui::Buffer& buf, tui::Rect area) {
    auto& view = app.view;
    ui::banner::BannerConfig config;
    const auto& sc = app.startup_config;
    config.server_version = sc.server_version;
    config.active_model = sc.active_model;
    config.models_count = sc.models_count;
    config.connectors_connected = sc.connectors_connected;
    config.connectors_total = sc.connectors_total;
    config.mcp_servers_enabled = sc.mcp_servers_enabled;
    config.mcp_servers_total = sc.mcp_servers_total;
    config.skills_count = sc.skills_count;
    config.hooks_count = sc.hooks_count;
    config.show_tui_hint = replay::show_tui_hint();
    const std::vector<tui::Line> banner = view.banner.view(config);

    subagents::ChildSession* child = nullptr;
    if (app.subagents.viewed) {
        auto it = app.subagents.children.find(*app.subagents.viewed);
        if (it != app.subagents.children.end()) child = &it->second;
    }
    const transcript::Transcript& transcript = child ? child->transcript : view.transcript;
    auto& cache = child ? child->cache : view.cache;

    const selection::table::TableCellSelection* table = nullptr;
    if (const auto& sel = app.selection.selection; sel && sel->slot == selection::region::kDocument && sel->table)
        table = &*sel->table;

    ui::transcript::DrawState state{
        .transcript = transcript,
        .cache = cache,
        .markdown = &view.markdown_cache,
        .banner = banner,
        .promo = app.promo_notice,
        .placeholder = std::nullopt,
        .expanded = view.expanded_ids,
        .scroll = {view.scroll_offset, view.scroll_target, view.last_document_height, view.at_top, view.anchor,
                   view.pending_jump, view.scrollbar_shown},
        .hits = {view.entry_rows, view.links, view.diff_gutters, view.table_cells, view.visible_entries},
        .viewport = view.transcript_viewport,
        .region = app.selection.regions[selection::region::kDocument],
        .mouse_regions = view.mouse.regions,
        .hover = view.mouse.hover,
        .tick = view.animation_tick,
        .queue_selection = app.queue.selected_id,
        .queue_paused = app.queue.paused,
        .rewind_selection = std::nullopt,
        .table_selection = table,
        .theme_index = ui::theme::registry::active_index(),
    };
    if (child && transcript.is_empty()) state.placeholder = child->placeholder_with();
    ui::transcript::draw(state, buf, area);
    // A conversation that fits has no scrollbar: a drag or a held track press
    // on the bar it had ends with it.
    if (!view.scrollbar_shown) {
        auto& mouse = view.mouse;
        if (mouse.thumb && mouse.thumb->target == mouse::MouseTarget::Transcript) mouse.thumb.reset();
        if (mouse.track && mouse.track->target == mouse::MouseTarget::Transcript) mouse.track.reset();
    }
}

}  // namespace qarv::app
