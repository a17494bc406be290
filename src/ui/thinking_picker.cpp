/*
 * Draws the thinking-level picker by filling a model_picker::ListBox with the levels and passing
 * it to that module's panel and box code. The callbacks hold `state` by reference, so the list is
 * built anew for each draw and used only within it.
 */
#include "ui/thinking_picker.hpp"

#include <algorithm>

#include "common/letter_case.hpp"
#include "common/utf8.hpp"
#include "ui/mouse/regions.hpp"
#include "ui/model_picker.hpp"

namespace qarv::ui::thinking_picker {

std::uint16_t box_height(const qarv::thinking_picker::ThinkingPicker& state) {
    // The sum is held at 65535, as a larger one would wrap in the cast and give a tiny box.
    return static_cast<std::uint16_t>(std::min<std::size_t>(state.levels.size() + 5, 0xFFFF));
}

std::string capitalize(std::string_view level) {
    if (level.empty()) return {};
    // Length in bytes of the first character, so that a multi-byte letter is converted whole and
    // not split.
    const std::size_t first = utf8::decode(level, 0).len;
    return letter_case::to_upper(level.substr(0, first)) + std::string(level.substr(first));
}

void draw(const qarv::thinking_picker::ThinkingPicker& state, const Surroundings& around, tui::Buffer& buf,
          tui::Rect area) {
    model_picker::ListBox list;
    list.title = "Select Thinking Level";
    list.rows = state.levels.size();
    list.selected = state.selected;
    list.is_current = [&state](std::size_t row) { return state.levels[row] == state.current; };
    list.label = [&state](tui::Buffer& b, std::size_t row, std::uint16_t x, std::uint16_t y,
                          const model_picker::RowLook& look) {
        tui::Style name = look.text;
        if (look.current || look.selected) name = name.add(tui::Modifier::BOLD);
        b.set_stringn(x, y, capitalize(state.levels[row]), look.room, name);
    };
    list.help = model_picker::draw_help;
    // Nothing of it takes the mouse: no region, not even an inert one.
    ui::mouse::Regions unused;
    // Starts at 0 on each draw, so no scroll position carries over between frames.
    std::size_t no_scroll = 0;
    model_picker::draw_panel(around, unused, buf, area, box_height(state), false, [&](tui::Rect box) {
        model_picker::draw_box(list, no_scroll, false, unused, buf, box);
    });
}

}  // namespace qarv::ui::thinking_picker
