// Scrolling of the question panel: the offset follows the highlighted row unless
// the user scrolled the panel, and the rows in view are mapped to screen rows.
//
//   std::uint16_t o = scroll::reconcile_scroll(state.viewport, state.selected_option, rows, visible, count);
//   state.option_rows = scroll::visible_option_rows(rows, o, visible, panel_top);
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "question_app/question_app.hpp"

namespace qarv::question_app::scroll {

// (content line, row index) pairs, or (screen row, row index) once in view.
using OptionRows = std::vector<std::pair<std::uint16_t, std::size_t>>;

// Clamps the stored offset to the content, moves it to keep the selected row in
// view (unless the viewport is detached), stores and returns it.
std::uint16_t reconcile_scroll(Viewport& viewport, std::size_t selected, const OptionRows& rows,
                               std::uint16_t visible, std::uint16_t content_lines);
// The pairs whose line is in view, as screen rows below the panel's top border.
OptionRows visible_option_rows(const OptionRows& rows, std::uint16_t offset, std::uint16_t visible,
                               std::uint16_t panel_top);

}  // namespace qarv::question_app::scroll
