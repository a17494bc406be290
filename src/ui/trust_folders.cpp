/*
 * Draws the workspace-trust dialog over a whole frame and records its mouse and selection regions.
 * The frame is cleared, the layout is built for the text width the frame allows, the box is sized
 * from the layout's rows, and painting those rows yields the holes of the selection region. The
 * clamped scroll and the body limit go back into the dialog, because text extraction later
 * rebuilds the same rows from them.
 */
#include "ui/trust_folders.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"
#include "ui/trust_folders_layout.hpp"
#include "ui/trust_folders_paint.hpp"

namespace qarv::ui::trust_folders {

namespace {

// Appends whole strings because the line glyphs take three bytes each in UTF-8, so filling a
// string with one char could not make them.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

std::uint16_t u16(std::size_t v) { return static_cast<std::uint16_t>(std::min<std::size_t>(v, 65535)); }

}  // namespace

void draw(Surface s, tui::Buffer& buf, tui::Rect area) {
    tui::Style background;
    background.bg = theme::background();
    background.sub_modifier = tui::Modifier::ALL;
    buf.set_style(area, background);
    if (area.width > 0 && area.height > 0) s.regions.register_region(area, ui::mouse::MouseTarget::TrustFolders);
    // Emptied before the early returns, so a frame too small for the dialog keeps no selection
    // area from an earlier draw.
    s.document = ui::selection::region::Region{};

    const std::uint16_t W = area.width;
    const std::uint16_t H = area.height;
    if (H < 3 || W == 0) return;
    const tui::Style border = tui::Style{}.with_fg(theme::border_blurred()).remove(tui::Modifier::DIM);
    buf.set_string(area.x, area.y, repeat("▔", W), border);
    buf.set_string(area.x, static_cast<std::uint16_t>(area.y + H - 1), repeat("▁", W), border);
    // The text column loses twelve columns to a border and five blanks on either side, so this
    // check keeps C at 1 or more. With W = 80, D is 70 and C is 58.
    if (W <= 12) return;

    const std::uint16_t D = std::min<std::uint16_t>(W, 70);
    const std::size_t C = D - 12u;
    const std::uint16_t inner_h = static_cast<std::uint16_t>(H - 2);
    // The four rows are the box's two borders and the blank row inside each: H = 12 gives inner_h
    // = 10 and a limit of 6.
    const std::size_t limit = std::min<std::size_t>(inner_h >= 4 ? inner_h - 4u : 0, 10);
    const auto layout = trust_folders_layout::build(s.dialog, C, limit);
    s.dialog.scroll = layout.offset;
    s.dialog.max_scroll = layout.max_offset;
    s.dialog.body_limit = limit;

    const std::uint16_t B = u16(std::min<std::size_t>(layout.rows.size() + 4, inner_h));
    const tui::Rect box(static_cast<std::uint16_t>(area.x + (W - D) / 2),
                        static_cast<std::uint16_t>(area.y + 1 + (inner_h - B) / 2), D, B);
    tui::Block().borders(tui::Borders::ALL).border_type(tui::BorderType::Rounded).border_style(border).render(box, buf);

    auto holes = trust_folders_paint::paint(buf, box, C, layout, s.regions);

    const std::uint32_t L = std::uint32_t{box.x} + 6;
    const std::uint32_t T = std::uint32_t{box.y} + 2;
    auto& region = s.document;
    region.area = tui::Rect(u16(L), u16(std::uint32_t{box.y} + 1), u16(C), u16(box.height >= 2 ? box.height - 2u : 0));
    const std::size_t h = std::min<std::size_t>(box.height >= 4 ? box.height - 4u : 0, layout.scroll_rows);
    const bool viewport = layout.scrollable && h > 0;
    if (viewport) region.content = tui::Rect(u16(L), u16(T), u16(layout.text_width), u16(h));
    // The blank row above the body counts as row 0, so body row i is row i + 1 from this origin.
    // With box.y = 5 and an offset of 3 the origin is 3, and the first body row shown, on screen
    // row 7, is row 4.
    region.origin = static_cast<std::int32_t>(std::int64_t{box.y} + 1 -
                                              static_cast<std::int64_t>(std::min<std::size_t>(
                                                  layout.offset, std::numeric_limits<std::int32_t>::max())));
    region.scroll = viewport ? ui::selection::region::ScrollTarget::TrustBody : ui::selection::region::ScrollTarget::None;
    region.scrollbar = layout.scrollable;
    region.end_exclusive = true;
    region.holes = std::move(holes);
}

}  // namespace qarv::ui::trust_folders
