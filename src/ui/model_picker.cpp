/*
 * Paints a bottom panel with a list of models, along with the general list box it is made from.
 * `draw` describes the models as a `ListBox`, `draw_panel` divides the area and paints what
 * surrounds the panel, and `draw_box` paints frame, title, rows, scrollbar and help into it. The
 * callbacks in the list hold a reference to the picker's state and are used only during the `draw`
 * call that made them. The scroll offset outlives the frame: it is settled against the selection
 * and written back before the rows are drawn.
 */
#include "ui/model_picker.hpp"

#include <algorithm>
#include <string>

#include "tui/widgets.hpp"
#include "ui/frame_layout.hpp"
#include "ui/qarv_code_project/paint.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"
#include "ui/theme_picker.hpp"

namespace qarv::ui::model_picker {

namespace {

// The rows of the box that are not list rows: two borders, the title, the
// empty row and the help line.
constexpr std::uint16_t kChromeRows = 5;

tui::Style background_style() { return tui::Style{}.with_bg(theme::background()); }

tui::Color highlight_fg() { return theme::registry::active()[theme::slot::highlight_fg]; }

// Coordinates are 16 bits wide, so sums are formed in `size_t` and cut to 65535 here; a wrapped
// sum would land at the left or top of the screen.
std::uint16_t sat16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }
std::uint16_t sub0(std::uint16_t a, std::uint16_t b) { return a > b ? static_cast<std::uint16_t>(a - b) : 0; }
std::uint16_t add16(std::uint16_t a, std::size_t b) { return sat16(std::size_t{a} + b); }

// Columns from `x` to the box's right border.
std::size_t room(tui::Rect box, std::uint16_t x) {
    // This is the border's own column, which text must not reach: a box at 0 with width 40 gives
    // 39, so a text from column 2 has 37 columns. The width must not be 0, as the subtraction is
    // unsigned.
    const std::size_t right = std::size_t{box.x} + box.width - 1;
    return x < right ? right - x : 0;
}

}  // namespace

std::size_t visible_rows(std::size_t row_count, std::uint16_t area_height) {
    // Half the area at most, so a long list leaves room for the transcript: 30 options in an area
    // of 24 rows give 12 list rows and a box of 17.
    return std::min<std::size_t>(row_count, area_height / 2);
}

std::uint16_t box_height(const ModelPicker& state, std::uint16_t area_height) {
    return add16(kChromeRows, visible_rows(qarv::model_picker::option_count(state), area_height));
}

// Moves the offset only as far as needed to show the selection. With 20 rows, a viewport of 5 and
// offset 3, selecting row 9 gives 9 + 1 - 5 = 5, so rows 5 to 9 show; selecting row 2 instead
// gives offset 2.
std::size_t reconcile_scroll(std::size_t scroll, bool manual, std::size_t selected, std::size_t rows,
                             std::size_t viewport) {
    const std::size_t max = rows > viewport ? rows - viewport : 0;
    if (!manual && rows > 0) {
        const std::size_t s = std::min(selected, rows - 1);
        if (s < scroll) {
            scroll = s;
        } else if (s >= scroll + viewport) {
            scroll = s + 1 - viewport;
        }
    }
    // The limit also holds after a manual scroll, so a list that got shorter cannot leave blank
    // rows below its end.
    return std::min(scroll, max);
}

void draw_panel(const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area,
                std::uint16_t box_h, bool inert, const std::function<void(tui::Rect)>& draw_box) {
    buf.set_style(area, background_style());
    const std::uint16_t loading_h = around.transcript_empty ? 3 : 2;
    const auto chunks = frame_layout::bottom_app_chunks(area, loading_h, box_h, around.has_todos);
    if (around.transcript) around.transcript(buf, chunks.transcript);
    if (around.loading) around.loading(buf, chunks.loading);
    // Registered before the box is drawn: the topmost region is the last one added, so the list's
    // own region wins over this one, and the rest of the panel hides whatever was registered
    // beneath it.
    if (inert) regions.register_region(chunks.panel, ui::mouse::MouseTarget::Background);
    draw_box(chunks.panel);
    if (around.todo_row && around.has_todos) around.todo_row(buf, chunks.todo);
    if (around.bottom_bar) around.bottom_bar(buf, chunks.bottom);
}

void draw_frame(tui::Buffer& buf, tui::Rect box) {
    tui::Clear{}.render(box, buf);
    buf.set_style(box, background_style());
    tui::Block{}
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(tui::Style{}.with_fg(theme::popup_border()).with_bg(theme::background()))
        .render(box, buf);
}

void draw_box(const ListBox& list, std::size_t& scroll, bool manual_scroll, ui::mouse::Regions& regions,
              tui::Buffer& buf, tui::Rect box) {
    // The heights below are subtracted without a check, so this test has to come first. A box that
    // is too small leaves `scroll` as it was.
    if (box.height < kChromeRows || box.width == 0) return;
    draw_frame(buf, box);
    buf.set_stringn(add16(box.x, 2), add16(box.y, 1), list.title, room(box, add16(box.x, 2)),
                    tui::Style{}.with_fg(theme::primary()).with_bg(theme::background()).add(tui::Modifier::BOLD));

    const auto top = add16(box.y, 2);
    const std::uint16_t inner_w = sub0(box.width, 2);
    if (list.target) {
        const std::size_t viewport = box.height - kChromeRows;
        // Settled before the rows are drawn, since both the row loop and the scrollbar start from
        // this offset.
        scroll = reconcile_scroll(scroll, manual_scroll, list.selected, list.rows, viewport);
        if (viewport > 0 && inner_w > 0)
            regions.register_region(tui::Rect(add16(box.x, 1), top, inner_w, sat16(viewport)), *list.target);
        const bool bar = list.rows > viewport;
        // The band starts at column 3 of the box. In a box of width 40 with a bar it is 33 wide
        // and ends at column 35, just before the bar in column 36; without a bar it takes that
        // column as well.
        const std::uint16_t band = sub0(box.width, bar || list.band_leaves_bar ? 7 : 6);
        if (box.height > kChromeRows)
            for (std::size_t r = scroll; r < list.rows && r < scroll + viewport; ++r)
                draw_option(list, r, band, buf, box, add16(top, r - scroll));
        if (bar)
            scrollbar::draw_large(regions, buf, *list.target,
                                  tui::Rect(add16(box.x, sub0(box.width, 4)), top, 1, sat16(viewport)), list.rows,
                                  viewport, scroll);
    } else {
        // No viewport: the rows that fit above the help line.
        const std::size_t fit = box.height - (kChromeRows - 1);
        // Without a viewport the row above the help line can hold an option too: a box of height
        // 10 fits 6 rows here, where the branch above has a viewport of 5.
        const std::uint16_t band = sub0(box.width, 6);
        for (std::size_t r = 0; r < list.rows && r < fit; ++r) draw_option(list, r, band, buf, box, add16(top, r));
    }
    if (list.help) list.help(buf, add16(box.x, 2), add16(box.y, box.height - 2), room(box, add16(box.x, 2)));
}

void draw_option(const ListBox& list, std::size_t row, std::uint16_t band_width, tui::Buffer& buf, tui::Rect box,
                 std::uint16_t y) {
    // Both branches below set a background in `look.text`, which label callbacks may rely on, as
    // the model list's badge does.
    RowLook look;
    look.selected = row == list.selected;
    look.current = list.is_current && list.is_current(row);
    const auto x = add16(box.x, 3);
    if (look.selected) {
        buf.set_style(tui::Rect(x, y, band_width, 1), tui::Style{}.with_bg(theme::block_cursor_bg()));
        look.text = tui::Style{}.with_fg(highlight_fg()).with_bg(theme::block_cursor_bg());
    } else {
        look.text = tui::Style{}.with_fg(theme::foreground()).with_bg(theme::background());
    }
    // Only the marker turns green for the current row; `look.text` goes to the label with its
    // colour unchanged.
    tui::Style marker = look.current ? look.text.with_fg(theme_picker::marker_green()) : look.text;
    if (look.selected) marker = marker.add(tui::Modifier::BOLD);
    // The marker takes two columns in either case, so labels line up at column 5 whether or not a
    // row is current.
    buf.set_stringn(x, y, look.current ? "› " : "  ", room(box, x), marker);
    look.room = room(box, add16(box.x, 5));
    if (list.label) list.label(buf, row, add16(box.x, 5), y, look);
}

void draw_keys(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width,
               std::initializer_list<std::pair<std::string_view, std::string_view>> pieces) {
    // The same key help as the remote-project picker's.
    qarv_code_project::paint::help(buf, x, y, width, pieces);
}

void draw_help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width) {
    draw_keys(buf, x, y, width, {{"↑↓/jk", " Navigate  "}, {"Enter", " Select  "}, {"Esc", " Cancel"}});
}

void draw(ModelPicker& state, const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    ListBox list;
    list.title = "Select Model";
    list.rows = qarv::model_picker::option_count(state);
    list.selected = state.selected;
    list.target = ui::mouse::MouseTarget::ModelPicker;
    // The callbacks capture `state` by reference, which is enough because `list` does not outlive
    // this call.
    list.is_current = [&state](std::size_t row) { return qarv::model_picker::is_current(state, row); };
    list.label = [&state](tui::Buffer& b, std::size_t row, std::uint16_t x, std::uint16_t y, const RowLook& look) {
        tui::Style name = look.text;
        if (look.current || look.selected) name = name.add(tui::Modifier::BOLD);
        // Row 0 is the default entry and has no element in `options`, so row 1 shows `options[0]`.
        if (row > 0) {
            b.set_stringn(x, y, state.options[row - 1].display_name, look.room, name);
            return;
        }
        b.set_stringn(x, y, "Default", look.room, name);
        // The badge takes the row's own background, so the highlight band of a selected row runs
        // on behind it.
        tui::Style badge = theme::muted_style().with_bg(*look.text.bg);
        if (look.selected) badge = badge.with_fg(highlight_fg()).add(tui::Modifier::BOLD);
        // "Default" is 7 columns wide and the badge starts right after it. The test also keeps the
        // unsigned `look.room - 7` from wrapping in a narrow box.
        if (look.room > 7)
            b.set_stringn(add16(x, 7), y, "  (currently " + state.default_label + ")", look.room - 7, badge);
    };
    list.help = draw_help;
    draw_panel(around, regions, buf, area, box_height(state, area.height), true,
               [&](tui::Rect box) { draw_box(list, state.scroll, state.manual_scroll, regions, buf, box); });
}

}  // namespace qarv::ui::model_picker
