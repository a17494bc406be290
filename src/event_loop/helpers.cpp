#include "event_loop/helpers.hpp"

#include "event_loop/app.hpp"
#include "commands/event.hpp"
#include "startup/banners.hpp"
#include "startup/post_ready.hpp"
#include "mouse/mouse.hpp"
#include "mouse/pointer.hpp"
#include "selection/selection.hpp"

namespace qarv::event_loop::helpers {

void draw_synchronized(tui::Terminal& terminal, const std::function<void(tui::Frame&)>& render) {
    terminal.draw_synchronized(render);
}

}  // namespace qarv::event_loop::helpers

namespace qarv::event_loop::helpers {

FrameFlags redraw_frame(app::App& app, server::process::Client& /*client*/,
                        rt::WatchReceiver<std::uint64_t>& /*file_index_version*/, tui::Terminal& terminal,
                        bool /*replay*/) {
    draw_synchronized(terminal, [&app](tui::Frame& frame) { app.draw(frame); });
    pointer::sync(app);
    return {};
}

bool replay_marker(const app::App& app, keys::LoopState& state, bool replay, bool settle_busy, bool scrolling,
                   bool paging, bool completion_waiting, tui::Backend& out) {
    if (!replay || !state.settle_pending || completion_waiting || state.marker_hold) return false;
    const bool ready = settle_busy ? app.is_settled() : app.is_idle();
    if (scrolling || paging || !ready || selection::is_auto_scrolling(app) || mouse::is_track_paging(app)) {
        state.idle_marker_sent = false;
        return false;
    }
    if (state.idle_marker_sent) return false;
    out.write_raw(kIdleMarker);
    out.flush();
    state.idle_marker_sent = true;
    return true;
}

void after_frame(keys::LoopState& state, const FrameFlags& flags) {
    state.dirty = flags.scrolling || flags.completion_waiting;
    state.settle_pending = state.settle_pending && (flags.scrolling || flags.paging);
}

void apply_command(app::App& app, server::process::Client& /*client*/, commands::event::CommandEvent event) {
    using E = commands::event::CommandEvent;
    if (auto* ready = std::get_if<E::PostReady>(&event.kind)) {
        post_ready::apply_event(app, std::move(ready->greeting), std::move(ready->reads));
    } else if (auto* warning = std::get_if<E::UntrustedWarning>(&event.kind)) {
        startup::banners::apply_untrusted_warning(app, std::move(warning->text));
    }
    event.guard.release();
}

}  // namespace qarv::event_loop::helpers
