/*
 * Draws the theme selection panel by filling in a ListBox and leaving frame, scrolling and mouse
 * regions to the shared model_picker code. ThemePicker supplies the selected row, the scroll state
 * and the row that was active on opening.
 */
#include "ui/theme_picker.hpp"

#include <algorithm>

#include "ui/model_picker.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::theme_picker {

namespace picker = qarv::theme_picker;

tui::Color marker_green() {
    // Ansi themes stay within the terminal's named colours; the others get a fixed green by
    // brightness.
    if (theme::registry::active().name.starts_with("ansi-")) return tui::colors::Green;
    return theme::is_dark() ? tui::Color::hex(0x98E024) : tui::Color::hex(0x448C27);
}

std::uint16_t box_height(std::uint16_t area_height) {
    // The list gets at most half the area, plus 5 further lines: a height of 24 allows 12 + 5 =
    // 17.
    return static_cast<std::uint16_t>(std::min<std::size_t>(picker::kOptionCount, area_height / 2) + 5);
}

void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width) {
    model_picker::draw_keys(buf, x, y, width, {{"↑↓/jk", " Preview  "}, {"Enter", " Select  "}, {"Esc", " Cancel"}});
}

void draw(picker::ThemePicker& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf,
          tui::Rect area) {
    model_picker::ListBox list;
    list.title = "Select Theme";
    list.rows = picker::kOptionCount;
    list.selected = state.selected;
    list.target = ui::mouse::MouseTarget::ThemePicker;
    list.band_leaves_bar = true;
    // Compares with the index at opening, so the current mark stays put while the selection moves.
    list.is_current = [&state](std::size_t row) { return row == state.index_at_open; };
    list.label = [](tui::Buffer& b, std::size_t row, std::uint16_t x, std::uint16_t y,
                    const model_picker::RowLook& look) {
        tui::Style name = look.text;
        if (look.current || look.selected) name = name.add(tui::Modifier::BOLD);
        b.set_stringn(x, y, picker::options()[row], look.room, name);
    };
    list.help = draw_help;
    model_picker::draw_panel(around, regions, buf, area, box_height(area.height), true, [&](tui::Rect box) {
        model_picker::draw_box(list, state.scroll, state.manual_scroll, regions, buf, box);
    });
}

}  // namespace qarv::ui::theme_picker
