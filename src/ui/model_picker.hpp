// The model picker's box over the bottom of the main screen, and the list box
// the theme and thinking-level pickers draw with it.
//
//   ui::model_picker::draw(app.model_picker, around, regions, buf, area);
//
// Box rows, top to bottom: border, title, the list, one empty row, the help
// line, border. The list has a viewport that follows the selection (unless
// the scrollbar moved it) and a scrollbar when it does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "config/model_picker.hpp"
#include "ui/mouse/regions.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::model_picker {

using qarv::model_picker::ModelPicker;

// How one list row is drawn: its text style (colours, not bold) and its state.
struct RowLook {
    tui::Style text;
    bool selected = false;
    bool current = false;
    std::size_t room = 0;  // columns from the label to the box's right border
};

// What a picker's list box shows.
struct ListBox {
    std::string_view title;
    std::size_t rows = 0;
    std::size_t selected = 0;
    // The list target the rows and the scrollbar register; none: no viewport,
    // no scrollbar and no regions at all (the rows are laid out from the top).
    std::optional<ui::mouse::MouseTarget> target;
    // The highlight band leaves the scrollbar's columns free even without one.
    bool band_leaves_bar = false;
    std::function<bool(std::size_t)> is_current;
    // Draws the row's label from column x on row y (x is the box's x + 5).
    std::function<void(tui::Buffer&, std::size_t, std::uint16_t, std::uint16_t, const RowLook&)> label;
    // Draws the help line from (x, y), at most `width` columns.
    std::function<void(tui::Buffer&, std::uint16_t, std::uint16_t, std::size_t)> help;
};

// min(row count, area height / 2).
std::size_t visible_rows(std::size_t row_count, std::uint16_t area_height);
std::uint16_t box_height(const ModelPicker& state, std::uint16_t area_height);
// Settles `scroll` for a viewport of `viewport` rows.
std::size_t reconcile_scroll(std::size_t scroll, bool manual, std::size_t selected, std::size_t rows,
                             std::size_t viewport);

// The surroundings, the box's area and its inert region (when `inert`), then
// `draw_box` into the box.
void draw_panel(const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area,
                std::uint16_t box_h, bool inert, const std::function<void(tui::Rect)>& draw_box);
// Clears the box, paints its background and its single-line border.
void draw_frame(tui::Buffer& buf, tui::Rect box);
// Draws the list box; `scroll` is settled and written back.
void draw_box(const ListBox& list, std::size_t& scroll, bool manual_scroll, ui::mouse::Regions& regions,
              tui::Buffer& buf, tui::Rect box);
// One row: the band of the selected row, the marker, then the label.
void draw_option(const ListBox& list, std::size_t row, std::uint16_t band_width, tui::Buffer& buf, tui::Rect box,
                 std::uint16_t y);
// Key names and their texts one after the other from (x, y), cut after
// `width` columns so that a narrow box keeps its border.
void draw_keys(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width,
               std::initializer_list<std::pair<std::string_view, std::string_view>> pieces);
// "↑↓/jk Navigate  Enter Select  Esc Cancel".
void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width);

void draw(ModelPicker& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::model_picker
