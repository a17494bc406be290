#include "event_loop/helpers.hpp"

#include "event_loop/app.hpp"
#include "commands/event.hpp"
#include "mouse/mouse.hpp"
#include "mouse/pointer.hpp"
#include "selection/selection.hpp"
#include "teleport/teleport.hpp"

namespace qarv::event_loop::helpers {

void draw_synchronized(tui::Terminal& terminal, const std::function<void(tui::Frame&)>& render) {
    terminal.draw_synchronized(render);
}

}  // namespace qarv::event_loop::helpers

namespace qarv::event_loop::helpers {

namespace {

// Nothing the user waits for is still on its way.
bool idle(const app::App& app, bool settle_busy) {
    if (app.trust_dialog_open) return true;
    const auto kind = app.session.status.kind();
    const bool quiet = !(app.config_screen.open && app.config_screen.waiting_for_fields) &&
                       !app.theme_picker.preview_deadline && app.in_flight.count() == 0 &&
                       !app.subagents.refresh_at;
    if (settle_busy) return quiet && kind != app::Status::Kind::Starting;
    return quiet && (kind == app::Status::Kind::Idle || kind == app::Status::Kind::Halted) && !teleport::busy(app);
}

}  // namespace

FrameFlags redraw_frame(app::App& app, server::process::Client& /*client*/,
                        rt::WatchReceiver<std::uint64_t>& /*file_index_version*/, tui::Terminal& terminal,
                        bool /*replay*/) {
    draw_synchronized(terminal, [&app](tui::Frame& frame) { app.draw(frame); });
    pointer::sync(app);
    return {};
}

bool replay_marker(const app::App& app, keys::LoopState& state, bool replay, bool settle_busy, bool scrolling,
                   bool paging, bool completion_waiting, tui::Backend& out) {
    if (!replay) return false;
    if (!idle(app, settle_busy)) {
        state.idle_marker_sent = false;
        return false;
    }
    const bool dragging = selection::is_auto_scrolling(app) || mouse::is_track_paging(app);
    if (!state.settle_pending || state.idle_marker_sent || state.marker_hold || completion_waiting || scrolling ||
        paging || dragging)
        return false;
    out.write_raw(kIdleMarker);
    out.flush();
    state.idle_marker_sent = true;
    return true;
}

void apply_command(app::App& /*app*/, server::process::Client& /*client*/, commands::event::CommandEvent event) {
    // No slash command reports a result yet; the task is finished all the same.
    event.guard.release();
}

}  // namespace qarv::event_loop::helpers
