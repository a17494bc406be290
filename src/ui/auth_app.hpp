// The sign-in panel shared by the MCP server and connector sign-in screens:
// the transcript and the loading row stay on top, the todo row and the bottom
// bar at the bottom, and between them a bordered panel with a title, a short
// list of actions (one highlighted), explanatory lines and a key hint line.
//
//   ui::auth_app::View view{"Connector: cx", rows, detail, help, selected};
//   state.list_area = ui::auth_app::draw(view, MouseTarget::ConnectorAuth, around, regions, buf, area);
//
// The panel is registered as `MouseTarget::Background` (presses there do
// nothing) and the action list under the caller's target; the list rectangle
// is returned for the screen's mouse hit-testing (all zero when the panel is
// too small to draw). Columns advance by characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::auth_app {

// One piece of text and whether it is emphasized.
using Span = std::pair<std::string, bool>;
using Line = std::vector<Span>;

struct Row {
    Line spans;
    bool selectable = false;
    // A non-selectable row of one plain span.
    static Row note(std::string text) { return Row{{{std::move(text), false}}, false}; }
};

struct View {
    std::string title;
    std::vector<Row> rows;
    Line detail;  // free text under the list; a text may hold "\n"
    Line help;    // the key hint line
    std::size_t selected = 0;  // counted among the selectable rows only
};

// Clears `panel` to the background colour and draws its plain border; shared
// with the MCP screen's panel.
void clear_bordered(tui::Buffer& buf, tui::Rect panel);
// The panel title: primary colour, bold, on the background colour.
tui::Style title_style();
// One line as one or more lines: a single span longer than `width`
// characters is wrapped hard; any other line is returned unchanged.
std::vector<Line> fold(const Line& line, std::size_t width);
// The detail spans split at "\n" into lines, each folded to `width`; never empty.
std::vector<Line> detail_lines(const Line& detail, std::size_t width);
// Writes the spans from `column` on line `y`, emphasized ones in the primary
// colour and bold; returns the column after the last one.
std::size_t draw_spans(tui::Buffer& buf, std::size_t column, std::uint16_t y, const Line& spans,
                       const tui::Style& base);
// The bordered panel; returns the action-list rectangle (all zero when the
// panel has 4 lines or fewer).
tui::Rect draw_box(const View& view, const std::vector<Line>& detail, tui::Buffer& buf, tui::Rect panel);
// The whole screen; returns the action-list rectangle.
tui::Rect draw(const View& view, ui::mouse::MouseTarget list_target, const Surroundings& around, ui::mouse::Regions& regions,
               tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::auth_app
