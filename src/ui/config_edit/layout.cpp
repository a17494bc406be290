/*
 * Turns an edit, its choice labels and an area into the rectangles the editor is drawn in. The
 * arithmetic runs in signed 64-bit numbers, so a difference can fall below zero until sat() or
 * clip() bounds it, and rect() narrows to 16 bits last. make() settles the width first, then
 * whether the inspector goes beside or below the text, and only then counts rows, because wrapped
 * heights depend on that width. editor() later splits `main` by the stored header height.
 */
#include "ui/config_edit/layout.hpp"

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::config_edit::layout {

namespace {

using Int = std::int64_t;

Int sat(Int v) { return std::max<Int>(v, 0); }

std::uint16_t clip(Int v) { return static_cast<std::uint16_t>(std::clamp<Int>(v, 0, 65535)); }

tui::Rect rect(Int x, Int y, Int w, Int h) { return tui::Rect(clip(x), clip(y), clip(w), clip(h)); }

// The minimum value rows: one for a choice list, three for text.
constexpr Int kChoiceRows = 1;
constexpr Int kTextRows = 3;
constexpr Int kInspectorWidth = 37;
constexpr Int kMaxChoiceRows = 14;
// Panel rows outside `main`: border and blank above, and the error,
// separator, blank, two selector rows, blank, help and border below.
constexpr Int kChrome = 10;

}  // namespace

tui::Rect Layout::editor() const {
    // Capping the header at the height of `main` keeps the subtraction below from going negative;
    // at worst the value area is empty.
    const std::uint16_t head = std::min(head_rows, main.height);
    return tui::Rect(main.x, static_cast<std::uint16_t>(main.y + head), main.width,
                     static_cast<std::uint16_t>(main.height - head));
}

std::uint16_t height(std::string_view text, std::uint16_t width) {
    const auto rows = tui::Paragraph(tui::Text::raw(text)).wrap(tui::Wrap{false}).line_count(width);
    return static_cast<std::uint16_t>(std::min<std::size_t>(rows, 65535));
}

std::optional<Layout> Layout::make(const qarv::config_edit::ConfigEdit& edit, const std::vector<std::string>& labels,
                                   tui::Rect area) {
    // Leaves at least four columns free on either side of the panel, so an area under 40 columns
    // gets no layout.
    const Int avail = sat(Int{area.width} - 8);
    if (avail < 32) return std::nullopt;
    const Int pw = std::min<Int>(avail, 80);
    const Int cw = pw - 6;
    const Int n = static_cast<Int>(edit.field.layer_values.size());
    const Int ia = n > 0 ? kInspectorWidth : 0;
    const bool has_choices = !labels.empty();
    const Int e = has_choices ? kChoiceRows : kTextRows;
    const Int m = qarv::config_edit::is_multiline(edit.field) ? 1 : 0;
    const Int sw = sat(cw - ia);
    const std::string& description = edit.field.description;
    auto described = [&](Int width) -> Int {
        return description.empty() ? 0 : height(description, clip(width));
    };
    const Int room = sat(Int{area.height} - kChrome);
    bool stacked = false;
    // A panel also stacks when its header, wrapped in the slim column beside the inspector, leaves
    // fewer than `e` rows. At 66 available columns that column is 66 - 6 - 37 = 23 wide.
    if (n > 0) stacked = avail < 66 || described(sw) + m + e > room;
    const Int tw = stacked ? cw : sw;
    const Int hr = described(tw) + m;
    Int body = 0;
    if (has_choices) {
        for (const auto& label : labels) body = std::min(body + height(label, clip(sat(tw - 2))), kMaxChoiceRows);
    } else {
        body = m == 1 ? 12 : 3;
    }
    const Int ir = n > 0 ? std::min<Int>(n, 65533) + 2 : 0;
    const Int content = body + hr;
    Int ph = 0;
    Int mh = 0;
    if (stacked) {
        ph = std::min(room, content + ir + 1);
        mh = sat(ph - (ir + 1));
    } else {
        ph = std::min(room, std::max(ir, content));
        mh = ph;
    }
    // The value area may shrink down to `e` rows, but the header and the inspector must fit whole.
    if (ph < ir || mh < hr + e) return std::nullopt;
    const Int px = Int{area.x} + (Int{area.width} - pw) / 2;
    const Int py = Int{area.y} + sat(Int{area.height} - ph - kChrome) / 2;
    Layout out;
    out.panel = rect(px, py, pw, ph + kChrome);
    out.main = rect(px + 3, py + 2, tw, mh);
    if (stacked) {
        out.inspector = rect(px + 3, py + 2 + mh + 1, cw, ir);
    } else {
        out.inspector = rect(px + 3 + tw + 1, py + 2, sat(ia - 1), ir);
    }
    // `z` is the first row below the content and holds the error; the separator and a blank row
    // follow, which puts the selector at z + 3.
    const Int z = py + 2 + ph;
    out.targets = rect(px + 3, z + 3, cw, 2);
    out.footer = rect(px + 3, z + 6, cw, 1);
    out.head_rows = clip(hr);
    return out;
}

void draw_too_small(ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area, std::string_view message) {
    tui::Clear{}.render(area, buf);
    tui::Paragraph(tui::Text::raw(message))
        .style(tui::Style{}.with_fg(theme::foreground()).with_bg(theme::surface()))
        .wrap(tui::Wrap{false})
        .render(area, buf);
    if (!area.is_empty()) regions.register_region(area, ui::mouse::MouseTarget::Background);
}

}  // namespace qarv::ui::config_edit::layout
