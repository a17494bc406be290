/*
 * Paints a one-column scrollbar whose thumb can begin and end inside a cell. The drawing entry
 * stores the bar for the mouse when there is something to scroll, then paints it. Painting gets
 * the thumb's edges in eighths of a cell, fills whole rows first and then overwrites the cells at
 * the two ends, so that order matters.
 */
#include "ui/scrollbar.hpp"

#include <array>
#include <string_view>

#include "ui/theme/theme.hpp"

namespace qarv::ui::scrollbar {

namespace {

using tui::Modifier;
using tui::Style;

// Up to index 6, entry n fills the lowest n + 1 eighths of a cell.
constexpr std::array<std::string_view, 8> kEighths = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", " "};

// A position for which the buffer has no cell is skipped.
void put(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view sym, const Style& style) {
    if (auto* cell = buf.cell(x, y)) {
        cell->set_symbol(sym);
        cell->set_style(style);
    }
}

}  // namespace

void paint(tui::Buffer& buf, tui::Rect track, std::uint64_t total, std::uint64_t viewport, std::uint64_t offset) {
    if (track.is_empty()) return;
    const tui::Color thumb_c = theme::scrollbar();
    const tui::Color track_c = theme::scrollbar_bg();
    const Style track_style = Style{}.with_bg(track_c).remove(Modifier::REVERSED);
    const Style thumb_style = Style{}.with_fg(thumb_c).with_bg(theme::background()).add(Modifier::REVERSED);
    const std::uint16_t h = track.height;
    // These cases show a bare track and need no thumb position.
    if (total == 0 || viewport == 0 || total == h) {
        for (std::uint16_t j = 0; j < h; ++j) put(buf, track.x, static_cast<std::uint16_t>(track.y + j), " ", track_style);
        return;
    }
    // With 10 rows, total 40, viewport 10 and offset 5 this gives eighths 10 to 30. Rows 1 and 2
    // are filled as thumb, then row 1 is redrawn as a partial start and row 3 as a partial end.
    auto t = state::thumb_rows(h, total, viewport, offset);
    unsigned first = t.start8 / 8u;
    unsigned last = t.end8 / 8u;
    for (unsigned j = 0; j < h; ++j) {
        bool on_thumb = j >= first && j < last;
        put(buf, track.x, static_cast<std::uint16_t>(track.y + j), " ", on_thumb ? thumb_style : track_style);
    }
    const Style end_style = Style{}.with_fg(thumb_c).with_bg(track_c);
    // The start cell is filled from below: a start at 10 leaves remainder 2 and picks index 5, six
    // eighths of thumb colour.
    if (first < h && t.start8 % 8 != 0) {
        put(buf, track.x, static_cast<std::uint16_t>(track.y + first), kEighths[7 - t.start8 % 8],
            end_style.remove(Modifier::REVERSED));
    }
    // The end cell must be filled from above, which the glyphs cannot do, so the colours are
    // reversed. An end at 30 picks index 1, whose lower two eighths then show the track and the
    // upper six the thumb.
    if (last < h && t.end8 % 8 != 0) {
        put(buf, track.x, static_cast<std::uint16_t>(track.y + last), kEighths[7 - t.end8 % 8],
            end_style.add(Modifier::REVERSED));
    }
}

void draw_large(ui::mouse::Regions& regions, tui::Buffer& buf, ui::mouse::MouseTarget target, tui::Rect track,
                std::uint64_t total, std::uint64_t viewport, std::uint64_t offset) {
    if (track.is_empty()) return;
    if (viewport < total) regions.store_scrollbar(target, {track.x, track.y, 1, track.height}, total, viewport, offset);
    paint(buf, track, total, viewport, offset);
}

}  // namespace qarv::ui::scrollbar
