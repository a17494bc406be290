// Where the setting editor's parts go: a centred panel with the header and
// value area, the "WHERE IT'S SET" inspector beside or below them, the layer
// selector and the help row. Computed for every frame; none when the area is
// too small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_edit.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"

namespace qarv::ui::config_edit::layout {

struct Layout {
    tui::Rect panel;      // the whole panel, border included
    tui::Rect main;       // header and value area
    tui::Rect inspector;  // empty without layer values
    tui::Rect targets;    // the layer selector's two rows
    tui::Rect footer;     // the help row
    std::uint16_t head_rows = 0;  // header rows at the top of `main`

    // The value area: `main` below its header.
    tui::Rect editor() const;
    // The layout for an editor whose choices have these labels.
    static std::optional<Layout> make(const qarv::config_edit::ConfigEdit& edit,
                                      const std::vector<std::string>& labels, tui::Rect area);
};

// Rows of the text as a word-wrapped paragraph of this width that keeps
// leading white space; at most 65535.
std::uint16_t height(std::string_view text, std::uint16_t width);

// Clears the area and shows the message there; presses on it reach nothing.
void draw_too_small(ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area, std::string_view message);

}  // namespace qarv::ui::config_edit::layout
