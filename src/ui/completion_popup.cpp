/*
 * Lays the entries out as rows of two wrapped columns and paints those that fit in a bordered box.
 * The height given to the frame layout and the painted rows both come from build_lines, so a frame
 * should use one width throughout: another width wraps differently and gives another row count.
 * reconcile_scroll turns a highlight move into a row offset stored in the completion, and so has
 * to run before draw, which takes the completion as const and merely limits the offset to the rows
 * it has.
 */
#include "ui/completion_popup.hpp"

#include <algorithm>
#include <numeric>

#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"
#include "utils/text.hpp"

namespace qarv::ui::completion_popup {
namespace {

using tui::Modifier;
using tui::Style;

// Floors the unsigned difference at 0; a plain subtraction in a narrow popup would wrap round to a
// huge column width.
std::size_t sat_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Drops one leading '@' from the label, so "@src/a" is measured and shown as "src/a". The view
// points into the entry, which must outlive it.
std::string_view label_text(const CompletionEntry& e) {
    std::string_view l = e.label;
    if (l.starts_with('@')) l.remove_prefix(1);
    return l;
}

// Counts decoded code points, not bytes. Each turn removes the length that decode_utf8 reports, so
// the loop relies on that length being at least 1 for non-empty text.
std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty()) {
        std::size_t len = 0;
        tui::decode_utf8(s, len);
        s.remove_prefix(len);
        ++n;
    }
    return n;
}

std::size_t description_width(std::uint16_t width, std::size_t cw) { return sat_sub(width, cw + 7); }

}  // namespace

// The longest label sets the column, up to a cap that depends on whether any entry has a
// description. At width 80 with descriptions the cap is 80 * 30 / 100 - 3 = 21, so a longest label
// of 12 gives 12 and one of 40 gives 21. Without descriptions the cap is 76. The floor of 1 keeps
// the wrap width from reaching 0.
std::size_t command_width(std::uint16_t width, const std::vector<CompletionEntry>& entries) {
    const bool described = std::any_of(entries.begin(), entries.end(),
                                       [](const CompletionEntry& e) { return !e.description.empty(); });
    const std::size_t cap = described ? sat_sub(std::size_t{width} * 30 / 100, 3) : sat_sub(width, 4);
    std::size_t longest = 0;
    for (const auto& e : entries) longest = std::max(longest, count_chars(label_text(e)));
    return std::max<std::size_t>(std::min(longest, cap), 1);
}

// An entry is as tall as the longer of its two wrapped columns: a label of 1 piece beside a
// description of 3 takes 3 rows.
std::vector<std::size_t> entry_heights(const std::vector<CompletionEntry>& entries, std::size_t cw,
                                       std::size_t dw) {
    std::vector<std::size_t> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back(std::max(utils::text::wrap_hard(label_text(e), cw).size(),
                               utils::text::wrap_hard(e.description, dw).size()));
    }
    return out;
}

std::vector<VisualLine> build_lines(const Completion& completion, std::uint16_t width) {
    std::vector<VisualLine> lines;
    if (completion.entries.empty()) return lines;
    const std::size_t cw = command_width(width, completion.entries);
    const std::size_t dw = description_width(width, cw);
    for (std::size_t i = 0; i < completion.entries.size(); ++i) {
        const auto& e = completion.entries[i];
        auto label = utils::text::wrap_hard(utils::text::tabs_as_spaces(label_text(e)), cw);
        auto desc = utils::text::wrap_hard(e.description, dw);
        const std::size_t n = std::max(label.size(), desc.size());
        // Pairs the k-th piece of each column. Once the label runs out, command stays unset, and
        // once the description runs out its string stays empty; draw skips either one.
        for (std::size_t k = 0; k < n; ++k) {
            VisualLine line;
            if (k < label.size()) line.command = std::move(label[k]);
            if (k < desc.size()) line.description = std::move(desc[k]);
            // Marks each row of the entry, so the highlight also covers its wrapped continuation
            // rows.
            line.selected = i == completion.selected;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::uint16_t popup_height(const Completion& completion, std::uint16_t width) {
    const std::size_t lines = build_lines(completion, width).size();
    if (lines == 0) return 0;
    // The 2 extra rows are the top and bottom borders.
    return static_cast<std::uint16_t>(std::min(lines, kMaxLines) + 2);
}

void reconcile_scroll(Completion& c, std::uint16_t width) {
    if (c.entries.empty()) {
        c.scroll = 0;
        c.navigated = false;
        return;
    }
    const std::size_t cw = command_width(width, c.entries);
    const auto heights = entry_heights(c.entries, cw, description_width(width, cw));
    // Must come before heights is indexed by the selection below; the list may have shrunk since
    // the highlight was set.
    if (c.selected >= c.entries.size()) c.selected = 0;
    const std::size_t total = std::accumulate(heights.begin(), heights.end(), std::size_t{0});
    // The offset follows the highlight just once per move. Clearing the flag afterwards lets a
    // later scroll carry the highlighted entry out of sight without being pulled back on the next
    // frame.
    if (c.navigated) {
        const std::size_t top = std::accumulate(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(c.selected),
                                                std::size_t{0});
        const std::size_t height = heights[c.selected];
        if (top < c.scroll) {
            c.scroll = top;
        } else if (c.scroll + kMaxLines < top + height) {
            // Puts the entry's last row at the bottom of the view: an entry starting at row 12 and
            // 2 rows tall gives 12 + 2 - 10 = 4, so rows 4 to 13 are shown.
            c.scroll = top + height - kMaxLines;
        }
        c.navigated = false;
    }
    // Runs without a highlight move too, since a shorter list or a wider popup can leave the old
    // offset past the last page.
    c.scroll = std::min(c.scroll, sat_sub(total, kMaxLines));
}

void draw(const Completion& completion, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area) {
    if (area.width < 8 || area.height < 3) return;
    const std::size_t cw = command_width(area.width, completion.entries);
    const std::size_t dw = description_width(area.width, cw);
    const auto lines = build_lines(completion, area.width);

    tui::Block block;
    block.borders(tui::Borders::ALL)
        .border_type(tui::BorderType::Plain)
        .border_style(Style{}.with_fg(theme::popup_border()).with_bg(theme::background()));
    block.render(area, buf);
    const tui::Rect inner = block.inner(area);

    // Limits the offset again by the real inner height, because the area may hold fewer or more
    // rows than the 10 that reconcile_scroll assumes.
    const std::size_t skip = std::min(completion.scroll, sat_sub(lines.size(), inner.height));
    const Style label = Style{}.with_fg(theme::foreground()).with_bg(theme::background()).add(Modifier::BOLD);
    const Style selected_desc =
        Style{}.with_fg(theme::foreground()).with_bg(theme::background()).add(Modifier::ITALIC);
    const Style desc = theme::muted_style().with_bg(theme::background());
    const auto desc_x = static_cast<std::uint16_t>(inner.x + cw + 3);
    // Equals dw once the two border cells are counted: at width 80 with cw 12, the inner width 78
    // less 17 is 61, and so is 80 less 19.
    const std::size_t desc_room = sat_sub(inner.width, cw + 5);
    for (std::size_t i = 0; i < inner.height && skip + i < lines.size(); ++i) {
        const auto& line = lines[skip + i];
        const auto y = static_cast<std::uint16_t>(inner.y + i);
        if (line.command) {
            buf.set_stringn(static_cast<std::uint16_t>(inner.x + 1), y, *line.command, cw,
                            line.selected ? label.add(Modifier::REVERSED) : label);
        }
        if (!line.description.empty() && desc_room > 0) {
            buf.set_stringn(desc_x, y, line.description, desc_room, line.selected ? selected_desc : desc);
        }
    }
    if (lines.size() > inner.height) {
        scrollbar::draw_large(regions, buf, ui::mouse::MouseTarget::Completion,
                              tui::Rect{static_cast<std::uint16_t>(desc_x + dw), inner.y, 1, inner.height},
                              lines.size(), inner.height, skip);
    }
}

}  // namespace qarv::ui::completion_popup
