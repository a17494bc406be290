// The theme screen: a wrapping list of theme names with the selection boxed
// in the middle and its neighbours fading out, and a markdown sample in the
// browsed theme. The preview scrolls only through its scrollbar: the wheel
// does nothing on the wizard's targets.
#include <algorithm>
#include <array>
#include <span>

#include "config/theme_picker.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/markdown.hpp"
#include "ui/scrollbar.hpp"
#include "ui/setup/paint.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::setup::wizard::paint::theme_selection {

const std::string_view kPreviewSample =
    "### Heading\n"
    "\n"
    "**Bold**, *italic*, and `inline code`.\n"
    "\n"
    "- Bullet point\n"
    "- Another bullet point\n"
    "\n"
    "1. First item\n"
    "2. Second item\n"
    "\n"
    "```python\n"
    "def greet(name: str = \"World\") -> str:\n"
    "    return f\"Hello, {name}!\"\n"
    "```\n"
    "\n"
    "> Blockquote\n"
    "\n"
    "---\n"
    "\n"
    "| Column 1   | Column 2   |\n"
    "|------------|------------|\n"
    "| Item 1     | Item 2     |";

namespace {

using tui::Modifier;
using tui::Style;
namespace theme = ui::theme;

// Blend amounts for rows one, two and three steps from the selection. fade_style reads them at k -
// 1, so k must stay within 1 to 3.
constexpr std::array<float, 3> kFade = {0.5f, 0.25f, 0.1f};

// Stops at 0 where plain unsigned subtraction would wrap, so 3 - 5 gives 0. The difference itself
// must fit in 16 bits.
std::uint16_t ts_sub(std::size_t a, std::size_t b) { return static_cast<std::uint16_t>(a > b ? a - b : 0); }
std::uint16_t ts_add(std::size_t a, std::size_t b) { return static_cast<std::uint16_t>(std::min<std::size_t>(a + b, 65535)); }

tui::Color text_color() {
    if (theme::is_ansi()) return theme::foreground();
    return theme::blend(theme::background(), theme::auto_contrast(), 0.87f);
}

// ANSI themes use the same dim style at every distance; the stepwise fade applies to the other
// themes.
Style fade_style(std::size_t k) {
    if (theme::is_ansi()) return Style{}.with_fg(theme::foreground()).add(Modifier::DIM);
    return Style{}.with_fg(theme::blend(theme::background(), theme::foreground(), kFade[k - 1]));
}

// Tests the 30 columns from bx to bx + 29, the width of a list row. Without a hover position no
// row matches.
bool hovered_row(const PaintView& view, std::uint16_t row, std::uint16_t bx) {
    return view.hover && view.hover->y == row && view.hover->x >= bx && view.hover->x < bx + 30;
}

// `name` centred in `width` columns, the odd space to the right.
std::string centred(std::string_view name, std::size_t width) {
    // Measured in terminal columns, not bytes, so wide or accented names line up. A 9-column name
    // in 28 gets 9 spaces before and 10 after; a name that is too wide is returned uncut.
    const std::size_t w = static_cast<std::size_t>(tui::display_width(name));
    if (w >= width) return std::string(name);
    const std::size_t left = (width - w) / 2;
    return std::string(left, ' ') + std::string(name) + std::string(width - w - left, ' ');
}

// Fills the three rows above the box (y + 2 up to y) and the three below it (y + 6 down to y + 8),
// nearest first. names must not be empty, because the indices are taken modulo its size.
void draw_neighboring_themes(OnboardingState& state, tui::Buffer& buf, PaintView& view, std::uint16_t bx,
                             std::uint16_t y, std::size_t s, std::span<const std::string_view> names) {
    const std::size_t n = names.size();
    for (std::size_t k = 1; k <= 3; ++k) {
        // Adding n before subtracting keeps the unsigned value from wrapping. With 5 themes and s
        // = 0, k = 1 gives 4 above and 1 below. Lists shorter than 7 show some themes more than
        // once.
        const std::size_t above = ((s + n) - (k % n)) % n;
        const std::size_t below = (s + k) % n;
        for (auto [row, index] : {std::pair{ts_sub(y + 3, k), above}, std::pair{ts_add(y + 5, k), below}}) {
            const Style st = hovered_row(view, row, bx) ? Style{}.with_fg(theme::foreground()).add(Modifier::BOLD)
                                                        : fade_style(k);
            buf.set_string(bx, row, centred(names[index], 30), st);
            // Records which theme this row stands for, using the index in names rather than the
            // row's place on screen.
            state.theme_rows.emplace_back(tui::Rect{bx, row, 30, 1}, index);
        }
    }
}

// Keeps the rendered lines with the width they were wrapped to, since draw_preview must draw them
// at that same width. The height is what the pane asks for; draw may grant less.
struct PreviewPane {
    std::vector<tui::Line> lines;
    std::uint16_t width = 0;   // what the sample was rendered at
    std::uint16_t height = 0;  // the box's rows, borders included
};

// Renders at full width first and keeps that if the lines and both borders fit the limit.
// Otherwise it renders again two columns narrower to make room for the scrollbar. At 70 columns
// the widths are 66 and 64.
PreviewPane preview_pane(std::uint16_t w, std::uint16_t h) {
    const std::uint16_t pw = std::min<std::uint16_t>(w, 70);
    PreviewPane pane;
    pane.width = ts_sub(pw, 4);
    pane.lines = ui::markdown::render_widget(kPreviewSample, pane.width);
    // At h = 40 the limit is 23 rows, so up to 21 lines fit without scrolling; from h = 24 down it
    // stays at 7.
    const std::size_t limit = std::max<std::size_t>(ts_sub(h, 17), 7);
    if (pane.lines.size() + 2 <= limit) {
        pane.height = static_cast<std::uint16_t>(pane.lines.size() + 2);
        return pane;
    }
    pane.width = ts_sub(pw, 6);
    pane.lines = ui::markdown::render_widget(kPreviewSample, pane.width);
    pane.height = static_cast<std::uint16_t>(limit);
    return pane;
}

void draw_preview(OnboardingState& state, tui::Buffer& buf, PaintView& view, tui::Rect area, std::uint16_t py,
                  std::uint16_t p, const PreviewPane& pane) {
    const std::uint16_t w = area.width;
    const std::uint16_t pw = std::min<std::uint16_t>(w, 70);
    const std::uint16_t px = ts_add(area.x, (w - pw) / 2);
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Rounded)
        .border_style(Style{}.with_fg(theme::popup_border()))
        .title(tui::Line(" Preview ").aligned(tui::Alignment::Center))
        .render({px, py, pw, p}, buf);
    const std::uint16_t ih = ts_sub(p, 2);
    const std::size_t n = pane.lines.size();
    // A drag in progress takes precedence over the stored scroll. The clamp applies to this local
    // copy and leaves state untouched: 30 lines in 20 rows allow offsets up to 10.
    std::size_t offset = view.preview_drag ? static_cast<std::size_t>(*view.preview_drag) : state.preview_scroll;
    offset = std::min<std::size_t>(offset, n > ih ? n - ih : 0);
    for (std::size_t i = 0; i < ih && offset + i < n; ++i)
        buf.set_line(ts_add(px, 2), ts_add(py + 1, i), pane.lines[offset + i], pane.width);
    view.regions.register_region({ts_add(px, 1), ts_add(py, 1), ts_sub(pw, 2), ih},
                                 qarv::ui::mouse::MouseTarget::WizardThemeArea);
    // The bar takes the two columns just inside the right border. The narrower render ends before
    // them with one blank column between.
    if (w >= 5 && ih < n) {
        ui::scrollbar::draw_large(view.regions, buf, qarv::ui::mouse::MouseTarget::WizardThemeArea,
                                  {ts_sub(px + pw, 3), ts_add(py, 1), 2, ih}, n, ih, offset);
    }
}

}  // namespace

// Lays out 14 fixed rows plus p rows of preview, centred as a block: the title and its gap take 3,
// the list 9 and the gap below it 2. With h = 40 and p = 23 the title is on row 1, the list starts
// on row 4 and the preview on row 15.
void draw(OnboardingState& state, tui::Buffer& buf, tui::Rect area, PaintView& view) {
    const std::uint16_t w = area.width;
    const std::uint16_t h = area.height;
    if (h < 14) return;
    // Rows are appended during the draw, one for the selection and six for its neighbours, so the
    // previous frame's entries must go first.
    state.theme_rows.clear();
    const auto& names = theme_picker::options();
    if (names.empty()) return;
    const PreviewPane pane = preview_pane(w, h);
    const std::uint16_t p = std::min<std::uint16_t>(h - 14, pane.height);
    const std::uint16_t top = ts_add(area.y, (h - (14 + p)) / 2);
    const std::uint16_t y = ts_add(top, 3);  // the list, below the title and its gap
    const std::uint16_t py = ts_add(y, 11);

    buf.set_string(ts_add(area.x, ts_sub(w, 27) / 2), top, "Select your preferred theme",
                   Style{}.with_fg(theme::foreground()));

    // Clamps a stale index to the last theme. The subtraction depends on the empty check above.
    const std::size_t s = std::min(state.theme_index, names.size() - 1);
    const std::uint16_t bx = ts_add(area.x, ts_sub(w, 30) / 2);
    const tui::Color tc = text_color();
    tui::Block()
        .borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Rounded)
        .border_style(Style{}.with_fg(theme::popup_border()))
        .render({bx, ts_add(y, 3), 30, 3}, buf);
    buf.set_string(ts_add(bx, 1), ts_add(y, 4), centred(names[s], 28), Style{}.with_fg(tc).add(Modifier::BOLD));
    state.theme_rows.emplace_back(tui::Rect{ts_add(bx, 1), ts_add(y, 4), 28, 1}, s);

    const Style key = Style{}.with_fg(theme::primary()).add(Modifier::BOLD);
    // The hints share the selected row and leave two blank columns on either side of the box. The
    // offsets follow from the text widths: "Navigate " takes 9 columns, "Press " 6 and "Enter" 5.
    const std::uint16_t hy = ts_add(y, 4);
    buf.set_string(ts_sub(bx, 13), hy, "Navigate ", Style{}.with_fg(tc));
    buf.set_string(ts_sub(bx, 4), hy, "↑↓", key);
    buf.set_string(ts_add(bx, 32), hy, "Press ", Style{}.with_fg(tc));
    buf.set_string(ts_add(bx, 38), hy, "Enter", key);
    buf.set_string(ts_add(bx, 43), hy, " ↵", Style{}.with_fg(tc));

    draw_neighboring_themes(state, buf, view, bx, y, s, names);
    view.regions.register_region({bx, y, 30, 9}, qarv::ui::mouse::MouseTarget::WizardThemes);
    // At exactly 14 rows p is 0 and the preview is left out.
    if (p > 0) draw_preview(state, buf, view, area, py, p, pane);
}

}  // namespace qarv::setup::wizard::paint::theme_selection
