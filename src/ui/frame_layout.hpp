// The row and column arithmetic of every frame: the todo-sidebar split, the
// main screen's seven rows, the rows modal screens keep around their panel,
// the loading row's five pieces and the toast anchor. The frame drawer calls
// these with values read from the application state and hands each rectangle
// to its drawer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tui/layout.hpp"

namespace qarv::ui::frame_layout {

struct SidebarSplit {
    tui::Rect main;
    std::optional<tui::Rect> sidebar;  // set when the sidebar is shown
};
// From 60 columns with the sidebar switch on: a sidebar of min(width / 3, 48)
// columns on the right.
SidebarSplit split_sidebar(tui::Rect area, bool sidebar_on);

// What the main screen's row heights depend on.
struct MainInputs {
    bool has_visible_entry = false;      // an entry neither hidden nor pinned to the bottom
    std::size_t popup_lines = 0;         // completion popup lines at the area's width
    bool has_todos = false;
    bool viewing_child = false;          // a subagent transcript is viewed
    bool viewed_child_listed = false;    // ... and that subagent is among the known children
    std::size_t composer_lines = 0;      // composer layout lines at the area's width
    std::size_t subagents = 0;           // listed subagents
};

struct MainHeights {
    std::uint16_t loading = 0;
    std::uint16_t popup = 0;
    std::uint16_t todo = 0;
    std::uint16_t composer = 0;
    std::uint16_t subagents = 0;
    std::uint16_t bottom = 1;
    bool operator==(const MainHeights&) const = default;
};
MainHeights main_heights(const MainInputs& in, std::uint16_t area_height);

struct MainChunks {
    tui::Rect transcript, loading, popup, todo, composer, subagents, bottom;
};
MainChunks main_chunks(tui::Rect area, const MainHeights& h);

struct BottomAppChunks {
    tui::Rect transcript, loading, panel, bottom, todo;
};
// For modal screens: transcript, loading row of `loading_h`, todo row, panel
// of `panel_h` and the bottom bar (returned in the order of the fields).
BottomAppChunks bottom_app_chunks(tui::Rect area, std::uint16_t loading_h, std::uint16_t panel_h, bool has_todos);

struct LoadingChunks {
    tui::Rect narrator, indicator, notice, gap, feedback;
};
LoadingChunks loading_chunks(tui::Rect row, bool narrator_on, std::uint16_t notice_width,
                             std::uint16_t feedback_width);

// Toasts stack above the composer, else the subagent list, else the frame's
// last row.
tui::Rect toast_anchor(tui::Rect frame, tui::Rect composer, tui::Rect subagents);

}  // namespace qarv::ui::frame_layout
