/*
 * Turns sizes and flags into rectangles, keeping no state between calls. The main screen takes two
 * steps: main_heights picks the row heights, then main_chunks stacks them and leaves the rest to
 * the transcript. A row that is not shown gets height 0 instead of being dropped, so the indices
 * into the split stay fixed, and toast_anchor can test for it.
 */
#include "ui/frame_layout.hpp"

#include <algorithm>

#include "ui/subagent_list.hpp"

namespace qarv::ui::frame_layout {

using tui::Fill;
using tui::Layout;
using tui::Length;
using tui::Min;
using tui::Rect;

namespace {

// Saturates, since a bare cast would wrap 65536 to 0.
std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

}  // namespace

SidebarSplit split_sidebar(Rect area, bool sidebar_on) {
    if (area.width < 60 || !sidebar_on) return {area, std::nullopt};
    auto s = static_cast<std::uint16_t>(std::min(area.width / 3, 48));
    Rect main(area.x, area.y, static_cast<std::uint16_t>(area.width - s), area.height);
    // Added as unsigned and clamped, so an area near the right limit cannot wrap its sidebar back
    // to column 0.
    auto sx = static_cast<std::uint16_t>(std::min<unsigned>(unsigned{area.x} + area.width - s, 65535u));
    return {main, Rect(sx, area.y, s, area.height)};
}

MainHeights main_heights(const MainInputs& in, std::uint16_t height) {
    MainHeights h;
    h.loading = in.has_visible_entry ? 2 : 3;
    // Ten lines at most, plus 2 rows: 4 lines give 6, 25 give 12.
    h.popup = in.popup_lines == 0 ? 0 : u16(std::min<std::size_t>(in.popup_lines, 10) + 2);
    h.todo = in.has_todos ? 1 : 0;
    if (in.viewing_child) {
        h.composer = 0;
    } else if (in.composer_lines < 3) {
        h.composer = 5;
    } else {
        // Half the height, but never under 3: at height 24, 20 lines are cut to 12 and give 14
        // rows.
        std::size_t cap = std::max<std::size_t>(3, height / 2);
        h.composer = u16(std::min(in.composer_lines, cap) + 2);
    }
    h.subagents = subagent_list::height(in.subagents, in.viewing_child && in.viewed_child_listed);
    h.bottom = 1;
    return h;
}

MainChunks main_chunks(Rect area, const MainHeights& h) {
    auto r = Layout::vertical({Min(1), Length(h.loading), Length(h.popup), Length(h.todo), Length(h.composer),
                               Length(h.subagents), Length(1)})
                 .areas<7>(area);
    return {r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
}

BottomAppChunks bottom_app_chunks(Rect area, std::uint16_t loading_h, std::uint16_t panel_h, bool has_todos) {
    auto r = Layout::vertical({Min(1), Length(loading_h), Length(has_todos ? 1 : 0), Length(panel_h), Length(1)})
                 .areas<5>(area);
    return {r[0], r[1], r[3], r[4], r[2]};
}

LoadingChunks loading_chunks(Rect row, bool narrator_on, std::uint16_t notice_width, std::uint16_t feedback_width) {
    auto r = Layout::horizontal({Length(narrator_on ? 32 : 0), Fill(1), Length(notice_width),
                                 Length(feedback_width != 0 ? 1 : 0), Length(feedback_width)})
                 .areas<5>(row);
    return {r[0], r[1], r[2], r[3], r[4]};
}

Rect toast_anchor(Rect frame, Rect composer, Rect subagents) {
    if (composer.height != 0) return composer;
    if (subagents.height != 0) return subagents;
    // Height 0 is tested first because subtracting 1 from it would wrap to 65535.
    return Rect(0, frame.height == 0 ? 0 : static_cast<std::uint16_t>(frame.height - 1), frame.width, 0);
}

}  // namespace qarv::ui::frame_layout
