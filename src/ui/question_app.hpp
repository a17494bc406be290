// The question dialog: the transcript and the loading row stay on top, the bottom
// bar at the bottom, and a bordered panel above it shows the current question: the
// tab strip of a form of several questions, the question, one row per option, the
// free-text row, the submit row of a multi-select question, the footer note and the
// key hints. The panel grows up to seven tenths of the screen and then scrolls.
//
//   ui::question_app::draw(app.question, blink_on, around, regions, panel_selection, buf, area);
//
// Everything is rebuilt from the state every frame; the frame writes back the
// panel's offset, the screen rows of the current question's rows (for clicks), the
// mouse regions and the panel's selection frame with the option prefixes cut out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "question_app/question_app.hpp"
#include "question_app/scroll.hpp"
#include "ui/selection/region.hpp"
#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::question_app {

using State = qarv::question_app::QuestionApp;
// What the frame draws around the panel.
using Surroundings = ui::Surroundings;

// The panel's content: its lines, (line, row index) for every line of a row of the
// current question, and (line, prefix width) for each option's first line and the
// free-text line.
struct Rows {
    std::vector<tui::Line> lines;
    qarv::question_app::scroll::OptionRows option_rows;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> prefix_gaps;
};

std::uint16_t content_width(std::uint16_t area_width);
// " Lang ✓   [Q2]   Size ": headers (or "Q{n}"), answered ones ticked, the current one bracketed.
std::string tabs(const State& state);
Rows rows(const State& state, std::uint16_t width, bool blink_on);
void push_wrapped(std::vector<tui::Line>& out, std::string_view text, std::size_t width, tui::Style style);
tui::Style option_style(bool highlighted);
tui::Style footer_note_style();
// The text area inside the panel: 2 columns in on both sides, 1 row at top and bottom.
tui::Rect box_content(tui::Rect panel);

void draw(State& state, bool blink_on, const Surroundings& around, ui::mouse::Regions& regions,
          ui::selection::region::Region& panel_selection, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::question_app

namespace qarv::ui::question_rows {

// "› 1. " / "  2. [x] ": the highlight marker, the number, the multi-select box.
std::string option_prefix(bool highlighted, std::size_t index, bool multi_select, bool ticked);
tui::Style caret_style();
// The free-text row: the prefix, then each character of the text (or of the
// placeholder) as a span, the one at `cursor` in the caret style when `caret` is on.
tui::Line other_row(const std::string& prefix, bool highlighted, const std::string& text, std::size_t cursor,
                    bool caret);
// "›    Submit →" / "     Next →".
tui::Line submit_row(bool highlighted, bool others_answered);
tui::Line help_row(bool several_questions, bool multi_select);

}  // namespace qarv::ui::question_rows

namespace qarv::ui::question_layout {

// The selection holes of the prefixes in view: (screen row, first column, last column).
std::vector<ui::selection::region::Hole> prefix_gaps(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& gaps,
                                                 std::uint16_t offset, std::uint16_t visible, tui::Rect text_area);
// The bordered panel with content lines from `offset` and, when they do not all fit,
// the scrollbar of the question-panel target.
void draw_box(ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect panel, const std::vector<tui::Line>& lines,
              std::uint16_t offset, std::uint16_t content_lines);

}  // namespace qarv::ui::question_layout
