// The subagent list panel between the composer and the bottom bar: a line
// " Viewing {name} · read-only · Esc to return " while a child is viewed,
// then up to seven rows, "Main conversation" first, each child as
// "Explore (Code Scout) [running] · 12k tokens", the cursor row on the
// surface colour and "> " before the marked row.
//
//   std::uint16_t h = ui::subagent_list::height(rows, viewed_listed);
//   ui::subagent_list::draw(list, viewed, regions, buf, area);   // every frame, also at height 0
//
// `draw` records the drawn rows in `list.hits`, the first drawn row in
// `list.offset` and the area in `list.area`, and registers the area under
// `MouseTarget::SubagentList`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/mouse/regions.hpp"
#include "subagents/list.hpp"
#include "tui/buffer.hpp"
#include "tui/style.hpp"

namespace qarv::ui::subagent_list {

// The lines the panel asks for: none without rows; a viewing line and at most
// six rows while a listed child is viewed; else at most seven rows.
std::uint16_t height(std::size_t rows, bool viewed_listed);

// `viewed` is the viewed child's record when it is among the children.
void draw(subagents::list::ListState& list, const subagents::list::PublicChildSession* viewed,
          ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

// A child row's marker, agent and name colours.
tui::Style row_style(bool cursor, bool viewed, bool hovered);

}  // namespace qarv::ui::subagent_list
