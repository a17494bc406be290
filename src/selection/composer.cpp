/*
 * Maps mouse positions to byte offsets in the composer's text and turns presses and drags into a
 * cursor and a selection anchor. press() stores its offset in `composer_anchor`, and drag() later
 * measures from it; the click mode in the press record chooses characters, words or lines for
 * both. clamped_offset() works from the view's `composer_rect`, so that has to match what is on
 * screen. press() and the word and line drags sync the mentions with the text before they use the
 * spans.
 */
#include "selection/composer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "composer/completion_manager.hpp"
#include "event_loop/app.hpp"
#include "ui/chat_input.hpp"
#include "utils/input_edit.hpp"
#include "composer/chat_input.hpp"
#include "selection/selection.hpp"
#include "event_loop/view.hpp"

namespace qarv::selection::composer {

namespace detail {

namespace ie = utils::input_edit;

using Range = std::pair<std::size_t, std::size_t>;

// The word or line around `offset` for click mode 1 or 2; the offset itself
// where there is no word.
Range unit_around(std::string_view text, std::size_t offset, std::uint8_t mode) {
    if (mode >= 2) {
        const auto line = ie::line_bounds(text, offset);
        return {line.start, line.end};
    }
    if (auto word = ie::word_bounds(text, offset)) return {word->start, word->end};
    return {offset, offset};
}

Range widened(const chat_input::ChatInput& input, Range range) {
    // An empty range stays empty, even at a mention, so a click where there is no word selects
    // nothing.
    if (range.first == range.second) return range;
    return mentions::Mentions::widen(input.mentions.spans_for(input.text), range.first, range.second);
}

}  // namespace detail

std::size_t clamped_offset(const app::App& app, std::uint16_t column, std::uint16_t row) {
    const auto& input = *app.composer;
    const tui::Rect& area = app.view->composer_rect;
    const std::uint16_t height = area.height >= 2 ? static_cast<std::uint16_t>(area.height - 2) : 0;
    const std::size_t scroll = ui::chat_input::scroll(input, area.width, height);
    const auto layout = ui::chat_input::composer_layout(input, area.width);
    // The first text row is area.y + 1, and positions above it count as that row. With area.y =
    // 10, row = 13 and scroll = 4 the text row is 13 - 11 + 4 = 6.
    const std::size_t text_row = (row > area.y + 1 ? std::size_t{row} - (area.y + 1) : 0) + scroll;
    const std::size_t text_column = column > area.x + 2 ? std::size_t{column} - (area.x + 2) : 0;
    return std::min(layout.offset_at(text_row, text_column), input.text.size());
}

void press(app::App& app, std::size_t offset) {
    auto& input = *app.composer;
    input.scroll.reset();
    input.sync_mentions();
    offset = std::min(offset, input.text.size());
    // Done before the anchor is stored, so a later drag also starts from the mention's end.
    if (auto span = input.mentions.around(offset)) offset = span->end;
    app.selection->composer_anchor = offset;
    const std::uint8_t mode = app.selection->press.mode;
    if (mode == 0) {
        input.selection_anchor = input.cursor = offset;
    } else {
        const auto [start, end] = detail::widened(input, detail::unit_around(input.text, offset, mode));
        input.selection_anchor = start;
        input.cursor = end;
    }
    completion_manager::refresh(app);
}

void drag(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& input = *app.composer;
    const std::size_t offset = clamped_offset(app, column, row);
    const std::optional<std::size_t> anchor = app.selection->composer_anchor;
    // Without a press to measure from, only the cursor follows the pointer.
    if (!anchor) {
        input.cursor = offset;
        return;
    }
    const std::uint8_t mode = app.selection->press.mode;
    if (mode == 0) {
        input.selection_anchor = *anchor;
        input.cursor = offset;
        input.widen_selection();
        return;
    }
    input.sync_mentions();
    // Sorting the ends keeps the unit first clicked selected in both directions. In "one two
    // three", a word drag from offset 9 back to 1 covers 0 to 13. The cursor goes to the right end
    // even then.
    const std::size_t lo = std::min(*anchor, offset);
    const std::size_t hi = std::max(*anchor, offset);
    const auto [start, end] = detail::widened(
        input, {detail::unit_around(input.text, lo, mode).first, detail::unit_around(input.text, hi, mode).second});
    input.selection_anchor = start;
    input.cursor = end;
}

}  // namespace qarv::selection::composer
