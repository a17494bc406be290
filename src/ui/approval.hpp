// The approval dialog: the transcript, loading row and todo row stay on top, the
// bottom bar at the bottom, and a bordered panel above the bottom bar holds the
// title naming the tool, the scrollable detail window, the four choices and the key
// hints.
//
//   ui::approval::Surroundings around{...};   // the frame's own drawers
//   ui::approval::draw(app.approval, around, regions, buf, main_area);
//
// Drawing is rebuilt from approval::State every frame; only the detail window's
// offset and measured size are kept there (per callback and text width), so a large
// detail is measured once and then only its visible rows are built.
#pragma once

#include <cstdint>
#include <vector>

#include "approval/approval.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::approval {

// What the frame draws around the panel.
using Surroundings = ui::Surroundings;

// The panel's content for one frame; empty (no lines, counts 0) without an approval.
struct ApprovalRows {
    std::vector<tui::Line> lines;
    std::size_t total = 0;
    std::size_t visible = 0;
    std::size_t offset = 0;
    std::uint16_t title_rows = 0;
};

void draw(qarv::approval::State& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area);
// Builds the content and stores the detail metrics in `state`.
ApprovalRows rows(qarv::approval::State& state, std::uint16_t text_width, std::uint16_t max_panel_height);
std::vector<tui::Line> option_rows(std::uint8_t highlighted);
tui::Line help();
// "Permission for the {tool} tool", with the non-empty permission labels in parentheses.
std::string title_text(const qarv::approval::ApprovalCallback& callback);
void draw_box(const qarv::approval::State& state, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel,
              const ApprovalRows& content);

}  // namespace qarv::ui::approval
