/*
 * Turns terminal mouse events into actions on the regions registered in view.mouse. route goes
 * first: it handles presses and drags on scrollbars and wheel steps itself, and otherwise returns
 * the target that dispatch should act on. A left press captures its target, so later drags and the
 * release go there wherever the pointer is. A press beside a bar's thumb starts a track, which
 * repeat_track_page moves on by pages until the release. Clicks in the transcript open a link or
 * expand and collapse an entry.
 */
#include "mouse/mouse.hpp"

#include <algorithm>

#include "composer/inline_images.hpp"
#include "event_loop/app.hpp"
#include "event_loop/screens.hpp"
#include "selection/selection.hpp"
#include "subagents/subagents.hpp"
#include "terminal/clipboard.hpp"
#include "terminal/external_url.hpp"
#include "ui/bottom_bar.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "utils/startup_cache.hpp"
#include "event_loop/view.hpp"
#include "config/config_fields.hpp"
#include "server/process.hpp"

namespace qarv::mouse {

namespace {

using ui::scrollbar::state::State;
using ui::scrollbar::state::TrackSide;

// Stops at 0 instead of wrapping round the unsigned type: 1 gives 0, and 5 gives 3.
std::size_t minus2(std::size_t v) { return v < 2 ? 0 : v - 2; }
std::size_t plus2(std::size_t v) { return v > SIZE_MAX - 2 ? SIZE_MAX : v + 2; }

bool bar_holds(const State& s, std::uint16_t column, std::uint16_t row) {
    return s.geometry() && ui::mouse::area_contains(s.geometry()->track, column, row);
}

// A bar counts its position from the top, the transcript from the bottom. With a maximum of 100,
// position 30 becomes row 70, and position 120 is first cut to 100 and becomes row 0.
utils::scroll::Row from_bottom(std::uint64_t maximum, std::uint64_t position) {
    return static_cast<utils::scroll::Row>(
        std::min<std::uint64_t>(maximum - std::min(position, maximum), utils::scroll::kMaxRow));
}

void wheel(app::App& app, ui::mouse::MouseTarget target, bool up) {
    switch (target) {
        case ui::mouse::MouseTarget::Transcript:
            ui::selection::state::scrolled(*app.selection, app.composer->selection_anchor);
            // Up adds rows because the transcript's target is counted from the bottom; the
            // completion list below counts from the top, so there up subtracts.
            app.view->scroll_target = up ? utils::scroll::row_add(app.view->scroll_target, 2)
                                        : utils::scroll::row_sub(app.view->scroll_target, 2);
            break;
        case ui::mouse::MouseTarget::Completion:
            app.completion.scroll = up ? minus2(app.completion.scroll) : plus2(app.completion.scroll);
            break;
        case ui::mouse::MouseTarget::SubagentList:
            subagents::list::wheel(app.subagents->list, up);
            break;
        default:
            // A screen's own regions scroll as its row says.
            if (const auto* screen = event_loop::screens::owner_of(target); screen && screen->wheel)
                screen->wheel(app, target, up);
            break;
    }
}

// Drops a thumb or track capture without calling lose_capture, which serves captured targets.
void cancel_scrollbar_capture(app::App& app) {
    auto& m = app.view->mouse;
    m.capture.reset();
    m.thumb.reset();
    m.track.reset();
}

// A press on a bar: what the pointer held before lets go.
void bar_press(app::App& app) {
    app.overlays->notice = ui::notice::Notice{};
    ui::selection::state::cancel_drag(*app.selection);
    app.selection->selection.reset();
    app.composer->selection_anchor.reset();
}

// One page towards `side`; the new position of the bar's own scale.
std::optional<std::uint64_t> page(app::App& app, const State& state, TrackSide side, ui::mouse::MouseTarget target) {
    const auto& g = state.geometry();
    // Content that fits in the viewport has no page to turn, and the caller leaves its track as it
    // is.
    if (!g || g->total <= g->viewport) return std::nullopt;
    const std::uint64_t maximum = g->max_scroll();
    const std::uint64_t position = state.page(side == TrackSide::Below, g->viewport);
    if (target == ui::mouse::MouseTarget::Transcript) {
        // Only scroll_target moves here, while apply_position, used for a thumb drag, sets
        // scroll_offset along with it.
        app.view->scroll_target = from_bottom(maximum, position);
    } else {
        scrollbar::apply_position(app, target, position, maximum);
    }
    return position;
}

bool begin_track(app::App& app, std::uint16_t column, std::uint16_t row) {
    const ui::mouse::MouseRegion* r = app.view->mouse.regions.topmost(column, row);
    if (!r || !r->scrollbar || !bar_holds(*r->scrollbar, column, row)) return false;
    const auto side = r->scrollbar->track_side(column, row);
    if (!side) return false;
    // The track keeps its own copy of the bar's state, the pressed cell and the side, so it does
    // not depend on `r`, which points into the regions.
    scrollbar::Track track{*r->scrollbar, column, row, *side, r->target, scrollbar::kTrackDelayTicks};
    bar_press(app);
    if (auto position = page(app, track.state, *side, track.target)) {
        const auto& g = *track.state.geometry();
        // The copy takes the new offset at once, so the next page continues from it and not from
        // the position last drawn. The geometry is there because page returned a value.
        track.state.update_large(g.track, g.total, g.viewport, *position);
    }
    app.view->mouse.track = track;
    return true;
}

void thumb_drag(app::App& app, std::uint16_t row) {
    auto& m = app.view->mouse;
    if (!m.thumb || !m.thumb->active()) return;
    const auto& g = *m.thumb->state.geometry();
    // The content may fit by now, and then there is no distance to drag over.
    if (g.total <= g.viewport) return;
    const std::uint64_t position = m.thumb->state.drag_to(row);
    m.thumb->last_position = position;
    scrollbar::apply_position(app, m.thumb->target, position, m.thumb->max_scroll);
}

// The track's bar as the current frame drew it: the track with its geometry
// refreshed, or nothing when the bar is gone (`gone` set) or has no geometry.
std::optional<scrollbar::Track> live_track(const app::App& app, bool& gone) {
    gone = false;
    const auto& m = app.view->mouse;
    if (!m.track) return std::nullopt;
    const ui::mouse::MouseRegion* r = m.regions.last_of(m.track->target);
    if (!r || !r->scrollbar) {
        gone = true;
        return std::nullopt;
    }
    const auto& g = r->scrollbar->geometry();
    if (!g) return std::nullopt;
    scrollbar::Track t = *m.track;
    const auto& own = t.state.geometry();
    // The size comes from the drawn bar but the offset from the track itself, limited to the new
    // range: an own offset of 90 becomes 80 when the bar's maximum has shrunk to 80.
    const std::uint64_t position = own ? std::min(own->offset, g->max_scroll()) : g->offset;
    t.state.update_large(g->track, g->total, g->viewport, position);
    return t;
}

// The pointer must be over the bar and on the side first pressed. Otherwise paging pauses, but the
// track is kept, so it goes on if the pointer comes back.
bool on_pressed_side(const scrollbar::Track& t) {
    return bar_holds(t.state, t.column, t.row) && t.state.track_side(t.column, t.row) == t.side;
}

// A capture of `t` dropped before its release: the main screen's text
// surfaces end their selection drag, a screen's regions do as its row says.
void lose_capture(app::App& app, ui::mouse::MouseTarget t) {
    switch (t) {
        case ui::mouse::MouseTarget::Transcript:
        case ui::mouse::MouseTarget::Toast:
        case ui::mouse::MouseTarget::Composer:
        case ui::mouse::MouseTarget::LoadingRow:
        case ui::mouse::MouseTarget::BottomBar:
            ui::selection::state::cancel_drag(*app.selection);
            break;
        default:
            if (const auto* screen = event_loop::screens::owner_of(t); screen && screen->lose_capture)
                screen->lose_capture(app);
            break;
    }
}

}  // namespace

void register_region(app::App& app, tui::Rect area, ui::mouse::MouseTarget target) {
    app.view->mouse.regions.register_region(area, target);
}

std::optional<ui::mouse::MouseTarget> target_at(const app::App& app, std::uint16_t column, std::uint16_t row) {
    return app.view->mouse.regions.target_at(column, row);
}

bool scrollbar_at(const app::App& app, std::uint16_t column, std::uint16_t row) {
    return app.view->mouse.regions.scrollbar_at(column, row);
}

namespace scrollbar {

void apply_position(app::App& app, ui::mouse::MouseTarget target, std::uint64_t position, std::uint64_t maximum) {
    position = std::min(position, maximum);
    switch (target) {
        case ui::mouse::MouseTarget::Transcript:
            // Target and offset are set together, so the view stands at the position at once and
            // follows the thumb.
            app.view->scroll_target = app.view->scroll_offset = from_bottom(maximum, position);
            break;
        case ui::mouse::MouseTarget::Completion:
            app.completion.scroll = static_cast<std::size_t>(position);
            break;
        default:
            if (const auto* screen = event_loop::screens::owner_of(target); screen && screen->scroll_to)
                screen->scroll_to(app, target, position);
            break;
    }
}

}  // namespace scrollbar

// Returns the target that should receive the event, or nothing when the event was used up here or
// falls on no region.
std::optional<ui::mouse::MouseTarget> route(app::App& app, const tui::MouseEvent& ev) {
    auto& m = app.view->mouse;
    const bool left = ev.button == tui::MouseButton::Left;
    switch (ev.kind) {
        case tui::MouseKind::Down: {
            if (!left) break;
            // A capture still held at a new press had no release, so its target is told that it is
            // lost before the new press is handled.
            if (m.capture) cancel_capture(app);
            m.thumb.reset();
            m.track.reset();
            const ui::mouse::MouseRegion* r = m.regions.topmost(ev.column, ev.row);
            if (r && r->scrollbar && bar_holds(*r->scrollbar, ev.column, ev.row)) {
                // The drag begins on a copy, which leaves the registered region's state as it was
                // drawn. bar_holds has made sure that the geometry exists.
                State copy = *r->scrollbar;
                const ui::mouse::MouseTarget target = r->target;
                if (copy.begin_drag(ev.column, ev.row)) {
                    const std::uint64_t maximum = copy.geometry()->max_scroll();
                    // The maximum is stored with the drag, so later positions are applied against
                    // the range the bar had at the press.
                    m.thumb = ThumbDrag{copy, std::nullopt, maximum, target};
                    bar_press(app);
                    m.capture = Capture::thumb();
                } else if (begin_track(app, ev.column, ev.row)) {
                    m.capture = Capture::track();
                }
                // A press on the bar is used up even when neither drag nor track began, so it does
                // not reach the text behind it.
                return std::nullopt;
            }
            if (!r) {
                m.capture.reset();
                return std::nullopt;
            }
            m.capture = Capture::target(r->target);
            return r->target;
        }
        case tui::MouseKind::Up: {
            if (!left) break;
            // The capture ends before the target is returned; the release still goes to the region
            // where the press began, even if the pointer has left it.
            const auto capture = std::exchange(m.capture, std::nullopt);
            if (!capture) return std::nullopt;
            if (auto t = capture->as_target()) return t;
            m.thumb.reset();
            m.track.reset();
            return std::nullopt;
        }
        case tui::MouseKind::Drag: {
            if (!left) break;
            // A drag without a captured press is ignored, so text cannot be selected by entering a
            // region with the button down.
            if (!m.capture) return std::nullopt;
            if (auto t = m.capture->as_target()) return t;
            if (m.capture->is_thumb()) {
                thumb_drag(app, ev.row);
            } else if (m.track) {
                // Only the pointer is noted here; repeat_track_page compares it with the bar and
                // does the paging.
                m.track->column = ev.column;
                m.track->row = ev.row;
            }
            return std::nullopt;
        }
        case tui::MouseKind::Moved: {
            m.hover = tui::Position{ev.column, ev.row};
            const auto target = target_at(app, ev.column, ev.row);
            // The subagent list's hover goes when the pointer leaves the panel.
            if (target != ui::mouse::MouseTarget::SubagentList) app.subagents->list.hover.reset();
            return target;
        }
        case tui::MouseKind::ScrollUp:
        case tui::MouseKind::ScrollDown: {
            // A wheel step ends a thumb or track drag, which would otherwise pull the position
            // back. A captured target, such as a text selection, stays captured.
            if (m.capture && !m.capture->as_target()) cancel_scrollbar_capture(app);
            // The wheel acts on the region under the pointer, not on the captured one.
            if (auto t = target_at(app, ev.column, ev.row)) wheel(app, *t, ev.kind == tui::MouseKind::ScrollUp);
            return std::nullopt;
        }
        default:
            break;
    }
    // Reached by buttons other than the left and by kinds not handled above; they go by position
    // and ignore the capture.
    return target_at(app, ev.column, ev.row);
}

void scroll_chat(app::App& app, std::int32_t rows) {
    ui::selection::state::scrolled(*app.selection, app.composer->selection_anchor);
    app.view->scroll_target = utils::scroll::row_shift(app.view->scroll_target, rows);
}

void cancel_capture(app::App& app) {
    auto& m = app.view->mouse;
    // The capture is taken out first, so a screen's lose_capture function already finds none.
    const auto capture = std::exchange(m.capture, std::nullopt);
    if (capture) {
        if (auto t = capture->as_target()) lose_capture(app, *t);
    }
    m.thumb.reset();
    m.track.reset();
}

bool is_track_paging(const app::App& app) {
    bool gone = false;
    auto t = live_track(app, gone);
    return t && on_pressed_side(*t);
}

// Moves a held track on by one step per call: first the countdown runs off, then each call turns a
// page. With a countdown of 2, two calls lower it to 0 and the third one pages.
void repeat_track_page(app::App& app) {
    auto& m = app.view->mouse;
    if (!m.track) return;
    bool gone = false;
    auto t = live_track(app, gone);
    // The bar is no longer drawn, so the track ends; the capture itself stays until the release
    // and keeps later drags from reaching another region.
    if (gone) {
        m.track.reset();
        return;
    }
    // Without geometry, or with the pointer off the pressed side, the countdown stands still too.
    if (!t || !on_pressed_side(*t)) return;
    if (t->countdown > 0) {
        --t->countdown;
    } else if (auto position = page(app, t->state, t->side, t->target)) {
        const auto& g = *t->state.geometry();
        t->state.update_large(g.track, g.total, g.viewport, *position);
    }
    // Stores the refreshed geometry along with the new countdown or offset.
    m.track = *t;
}

namespace dispatch {

namespace {

bool is_press(const tui::MouseEvent& ev) {
    return ev.kind == tui::MouseKind::Down && ev.button == tui::MouseButton::Left;
}
bool is_drag(const tui::MouseEvent& ev) {
    return ev.kind == tui::MouseKind::Drag && ev.button == tui::MouseButton::Left;
}
bool is_release(const tui::MouseEvent& ev) {
    return ev.kind == tui::MouseKind::Up && ev.button == tui::MouseButton::Left;
}

// Opens the link drawn under the cell; false when there is none.
bool open_link_at(app::App& app, std::uint16_t column, std::uint16_t row) {
    // The first link that covers the cell is used, and later ones are not looked at.
    for (const auto& link : app.view->links) {
        if (!link.covers(column, row)) continue;
        switch (link.kind) {
            case ui::transcript::LinkKind::Web:
                external_url::open(link.target);
                break;
            case ui::transcript::LinkKind::Image:
                inline_images::open(app, link.target);
                break;
            case ui::transcript::LinkKind::File:
                // A file that would run as a program is named in a toast instead of being opened.
                // The function still returns true, so the click does not also toggle the entry.
                if (auto path = external_url::local_path(link.target); path && external_url::runs_when_opened(*path)) {
                    app.show_toast("Not opened, it would run as a program: " + *path, ui::toast::ToastLevel::Warning,
                                   5);
                } else {
                    external_url::open_file(link.target);
                }
                break;
        }
        return true;
    }
    return false;
}

void text_surface(app::App& app, ui::mouse::MouseTarget target, const tui::MouseEvent& ev) {
    if (is_press(ev)) {
        if (target == ui::mouse::MouseTarget::Composer && app.subagents->list.focused) subagents::list::focus_input(app);
        // Noted before the press below can change the selection; toggle_effect_at reads it at the
        // release.
        app.selection->existed_at_press = app.selection->selection.has_value() || app.selection->bottom_bar.has_value();
        selection::press_with_padding(app, ev.column, ev.row, ui::selection::region::kDocument, 0, false, true);
    } else if (is_drag(ev)) {
        selection::drag(app, ev.column, ev.row);
    } else if (is_release(ev)) {
        const std::uint8_t outcome = selection::release(app);
        // Links and toggles belong to the transcript and need a nonzero outcome. A link takes
        // precedence over the toggle, which needs an outcome of exactly 1.
        if (target != ui::mouse::MouseTarget::Transcript || outcome == 0) return;
        if (open_link_at(app, ev.column, ev.row)) return;
        if (outcome == 1) toggle_effect_at(app, ev.row);
    }
}

}  // namespace

// Acts on the target that route returned. For a captured drag or release the event's cell may lie
// outside that target.
void dispatch(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
              ui::mouse::MouseTarget target, const tui::MouseEvent& ev) {
    switch (target) {
        case ui::mouse::MouseTarget::Transcript:
        case ui::mouse::MouseTarget::Composer:
            text_surface(app, target, ev);
            break;
        case ui::mouse::MouseTarget::Toast:
            if (is_press(ev)) selection::press_toast(app, ev.column, ev.row);
            if (is_drag(ev)) selection::drag(app, ev.column, ev.row);
            if (is_release(ev)) selection::release(app);
            break;
        case ui::mouse::MouseTarget::LoadingRow:
            if (is_press(ev))
                selection::press_with_padding(app, ev.column, ev.row, ui::selection::region::kStatus, 0, false, false);
            if (is_drag(ev)) selection::drag(app, ev.column, ev.row);
            if (is_release(ev)) selection::release(app);
            break;
        case ui::mouse::MouseTarget::BottomBar:
            if (is_press(ev)) {
                // A copy still pending from the earlier bottom bar selection is made before the
                // new press replaces that selection.
                ui::bottom_bar::honor_pending_copy(
                    app.selection->bottom_bar, app.startup_config->autocopy_to_clipboard, [&](const std::string& text) {
                        ui::notice::copied(app.overlays->notice, clipboard::copy_to_clipboard(text));
                    });
                app.overlays->notice = ui::notice::Notice{};
                selection::bottom_bar::press(app, ev.column, ev.row);
            } else if (is_drag(ev)) {
                auto& s = *app.selection;
                // `moved` is set once the pointer leaves the pressed cell and is not taken back
                // here if it returns.
                if (s.press.active && (ev.column != s.press.column || ev.row != s.press.row)) s.press.moved = true;
                if (s.bottom_bar) s.bottom_bar->cursor = ev.column;
            } else if (is_release(ev)) {
                selection::release(app);
            }
            break;
        case ui::mouse::MouseTarget::TodoRow:
            if (is_press(ev)) app.todo_sidebar = true;
            break;
        case ui::mouse::MouseTarget::SubagentList:
            if (is_press(ev)) subagents::list::press_at(app, ev.column, ev.row);
            if (is_release(ev)) subagents::list::release_at(app, ev.column, ev.row);
            if (ev.kind == tui::MouseKind::Moved) subagents::list::hover_at(app.subagents->list, ev.column, ev.row);
            break;
        default:
            // A screen's own regions go to its row's mouse function; Background
            // and the main screen's other parts do nothing.
            if (const auto* screen = event_loop::screens::owner_of(target); screen && screen->mouse)
                screen->mouse(app, client, loaded, target, ev);
            break;
    }
}

// Finds the drawn entry under `row` and records where it stands, together with its new expanded
// state.
std::optional<utils::scroll::ScrollAnchor> anchor_toggle(const app::App& app, std::uint16_t row, const std::string& id,
                                                         bool expanded) {
    const std::uint16_t top = app.view->transcript_viewport.rect.y;
    // Turns the screen row into one relative to the viewport; rows above it count as 0. With the
    // viewport at 3, row 10 gives 7, which an entry of top 5 and height 4 covers (5 to 8).
    const std::int32_t relative = row > top ? row - top : 0;
    for (const auto& e : app.view->visible_entries) {
        // The sum is made in 64 bits, so a large top plus height cannot overflow.
        if (relative >= e.top && relative < std::int64_t{e.top} + e.height)
            return utils::scroll::ScrollAnchor{id, e.index, e.top, e.height, static_cast<std::uint16_t>(relative), expanded};
    }
    return std::nullopt;
}

void toggle_effect_at(app::App& app, std::uint16_t row) {
    const auto& rows = app.view->entry_rows;
    // end_row is exclusive, so neighbouring entries never both claim a row.
    auto hit = std::find_if(rows.begin(), rows.end(),
                            [&](const app::EntryRow& e) { return row >= e.first_row && row < e.end_row; });
    if (hit == rows.end()) return;
    // If a selection existed at the press, only a click on the header row toggles; one in the
    // entry's body changes nothing.
    if (app.selection->existed_at_press && hit->header_row != row) return;
    const std::string id = hit->entry_id;
    auto* child = subagents::view::viewed_transcript(app);
    const auto& transcript = subagents::view::active_transcript(app);
    // The cache must belong to the transcript on show: the viewed subagent's if there is one,
    // otherwise the main one.
    auto& cache = child ? child->layout_cache : app.view->cache;
    if (!transcript.is_expandable(id)) return;

    // Layouts computed for the old state would have the wrong height once the entry opens or
    // closes.
    cache.invalidate_layouts();
    auto& expanded = app.view->expanded_ids;
    bool added = false;
    if (auto it = expanded.find(id); it != expanded.end()) {
        expanded.erase(it);
    } else {
        expanded.insert(id);
        added = true;
    }
    // Uses the entries as last drawn, before the toggle takes effect on screen. If none lies under
    // the row, the anchor is cleared.
    app.view->anchor = anchor_toggle(app, row, id, added);
}

}  // namespace dispatch

}  // namespace qarv::mouse
