/*
 * Decides which screen gets the terminal and calls the host's drawers in painting order. draw()
 * splits off the sidebar, paints a modal or the main screen with any settings over it, then the
 * sidebar, and puts toasts on top. The order carries data too: draw_base() hands the host its
 * composer and loading rectangles, and the toast anchor is computed from the host's rectangles
 * afterwards. Drawers share the frame's buffer, so moving a call changes what covers what.
 */
#include "ui/frame.hpp"

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui {

namespace {

void clear(tui::Buffer& buf, tui::Rect area) {
    // The style goes on after the clear, which resets the cells and would wipe the background.
    tui::Clear{}.render(area, buf);
    buf.set_style(area, background_style());
}

bool empty(tui::Rect r) { return r.width == 0 || r.height == 0; }

}  // namespace

tui::Style background_style() {
    tui::Style s;
    s.bg = theme::background();
    // Removing every modifier keeps bold or dim from surviving in cells this style is applied to.
    s.sub_modifier = tui::Modifier::ALL;
    return s;
}

Drawn drawn_screens(const OpenScreens& open) {
    Drawn d;
    if (open.trust) {
        d.trust = true;
        return d;
    }
    // The enum order is the priority: with Question and Rewind both open, Question is drawn.
    // Reordering Modal changes which screen wins.
    for (std::size_t i = 0; i < kModalCount; ++i) {
        if (open.modal[i]) {
            d.modal = static_cast<Modal>(i);
            return d;
        }
    }
    d.settings = open.settings;
    return d;
}

void draw(FrameHost& host, tui::Frame& frame) {
    host.sync_mentions();
    const tui::Rect area = frame.area();
    const Drawn drawn = drawn_screens(host.open_screens());
    if (drawn.trust) {
        host.draw_trust_prompt(frame, area);
    } else {
        const auto split = frame_layout::split_sidebar(area, host.sidebar_switch());
        host.set_sidebar_shown(split.sidebar.has_value());
        if (drawn.modal) {
            host.draw_modal(*drawn.modal, frame, split.main);
        } else {
            draw_base(host, frame, split.main);
            if (drawn.settings) {
                host.draw_settings(frame, split.main);
                frame.set_hidden_cursor_position(std::nullopt);  // the composer is covered
            }
        }
        if (split.sidebar) {
            clear(frame.buffer_mut(), *split.sidebar);
            host.draw_sidebar(frame, *split.sidebar);
        }
    }
    host.draw_toasts(frame, frame_layout::toast_anchor(area, host.composer_rect(), host.subagent_list_rect()));
}

void draw_base(FrameHost& host, tui::Frame& frame, tui::Rect area) {
    clear(frame.buffer_mut(), area);
    // Has to run before the popup and composer are drawn, because main_inputs() also settles the
    // popup's scroll and the composer's layout for this area.
    const auto heights = frame_layout::main_heights(host.main_inputs(area), area.height);
    const auto chunks = frame_layout::main_chunks(area, heights);
    host.set_composer_rect(chunks.composer);
    host.set_loading_rect(chunks.loading);
    ui::mouse::Regions& regions = host.regions();

    host.draw_transcript(frame, chunks.transcript);
    if (chunks.popup.height != 0) {
        regions.register_region(chunks.popup, ui::mouse::MouseTarget::Completion);
        host.draw_popup(frame, chunks.popup);
    }
    host.draw_todo_row(frame, chunks.todo);
    if (chunks.composer.height != 0) {
        regions.register_region(chunks.composer, ui::mouse::MouseTarget::Composer);
        host.draw_composer(frame, chunks.composer);
    }
    host.draw_subagent_list(frame, chunks.subagents);
    host.draw_bottom_bar(frame, chunks.bottom);
    // Runs before the loading row is painted, which has its own selection pass once its text is in
    // place.
    host.paint_document_selection(frame);
    draw_loading_area(host, frame, chunks.loading);
    regions.register_region(chunks.loading, ui::mouse::MouseTarget::LoadingRow);
    if (!empty(chunks.loading)) host.record_loading_region(chunks.loading);
    host.paint_loading_selection(frame);
}

void draw_loading_area(FrameHost& host, tui::Frame& frame, tui::Rect area) {
    std::uint16_t notice = host.notice_width();
    const std::uint16_t feedback = host.feedback_width();
    if (notice != 0) {
        // The indicator on the notice's row keeps its whole text and a space
        // after it; the notice gets what is left and is cut to fit.
        const std::size_t taken = (host.narrator_on() ? 32u : 0u) + (feedback != 0 ? 1u + feedback : 0u);
        const std::size_t indicator = host.indicator_width(area);
        // Comparing before subtracting keeps the unsigned result from wrapping. With 120 columns,
        // the narrator on and an indicator of 20, the notice gets 120 - 32 - 20 - 1 = 67; a
        // feedback line of 66 takes 67 more and leaves it 0.
        const std::size_t room = area.width > taken + indicator + (indicator != 0 ? 1 : 0)
                                     ? area.width - taken - indicator - (indicator != 0 ? 1 : 0)
                                     : 0;
        notice = static_cast<std::uint16_t>(std::min<std::size_t>(notice, room));
    }
    const auto pieces = frame_layout::loading_chunks(area, host.narrator_on(), notice, feedback);
    host.draw_narrator(frame, pieces.narrator);
    host.draw_loading_indicator(frame, pieces.indicator);
    host.draw_feedback(frame, pieces.feedback);
    host.draw_notice(frame, pieces.notice);
}

frame_layout::BottomAppChunks bottom_app_chunks(bool has_todos, tui::Rect area, std::uint16_t loading_h,
                                                std::uint16_t panel_h) {
    // The argument order differs here: `has_todos` comes first in this function but goes last in
    // the layout call.
    return frame_layout::bottom_app_chunks(area, loading_h, panel_h, has_todos);
}

}  // namespace qarv::ui
