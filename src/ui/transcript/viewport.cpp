/*
 * Measures styled lines in terminal rows and paints the visible part of the banner and the
 * entries, noting for the mouse where things landed. `render` gets a finished layout, finds the
 * first entry that reaches into the view by binary search, and walks down until one starts below
 * it. Measuring and painting share the same fit test and paragraph settings, because a row count
 * that differed from what is painted would shift everything below. Positions are signed 64-bit
 * until they are clipped, as content scrolled off the top has negative screen rows.
 */
#include "ui/transcript/viewport.hpp"

#include <algorithm>

#include "transcript/walk.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/transcript/entry.hpp"
#include "ui/transcript/entry/effect.hpp"
#include "ui/transcript/table_cells.hpp"
#include "utils/scroll.hpp"

namespace qarv::ui::transcript {

namespace {

using utils::scroll::clamp_u16;

LinkKind kind_of(markdown::links::Kind k) {
    switch (k) {
        case markdown::links::Kind::File:
            return LinkKind::File;
        case markdown::links::Kind::Image:
            return LinkKind::Image;
        case markdown::links::Kind::Url:
            break;
    }
    return LinkKind::Web;
}

// Repaints the link under the pointer and keeps the links for the mouse.
void keep_links(tui::Buffer& buf, std::vector<markdown::links::Link> found, std::optional<tui::Position> hover,
                std::vector<VisibleLink>& out) {
    // The hover repaint changes cells already in the buffer, so the text must be painted before
    // this runs. It also comes before the link's url is moved out.
    for (auto& link : found) {
        if (hover && link.contains(hover->x, hover->y)) link.paint_hover(buf);
        VisibleLink v{std::move(link.url), kind_of(link.kind), {}};
        for (const auto& r : link.rects) v.spans.push_back(LinkSpan{r.y, r.x, r.width});
        out.push_back(std::move(v));
    }
}

// Used both to count wrapped rows and to paint them, so the two break lines at the same places.
tui::Paragraph paragraph(const std::vector<tui::Line>& lines) {
    return tui::Paragraph(tui::Text(lines)).wrap(tui::Wrap{false});
}

}  // namespace

namespace {

// The columns of text made only of ASCII and the box-drawing and block glyphs
// (U+2500 to U+259F: one column each, never joined to a neighbour), counted
// without segmenting; none for any other text.
std::optional<std::size_t> plain_width(std::string_view s) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // Control characters take no column, as in the grapheme path of `drawn_width`.
            if (b >= 0x20 && b != 0x7F) ++w;
            ++i;
            continue;
        }
        if (b != 0xE2 || i + 2 >= s.size()) return std::nullopt;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        // E2 94 and E2 95 begin the characters U+2500 to U+257F, and E2 96 with a last byte of 80
        // to 9F gives U+2580 to U+259F. E2 96 A0 is U+25A0, just outside, and sends the span to
        // the slower path.
        if ((b2 & 0xC0) != 0x80 || !(b1 == 0x94 || b1 == 0x95 || (b1 == 0x96 && b2 <= 0x9F))) return std::nullopt;
        ++w;
        i += 3;
    }
    return w;
}

}  // namespace

// Adds up the columns span by span, so one span with other characters does not cost the rest their
// quick count. Graphemes holding control characters are left out and a negative width counts as 0.
std::size_t drawn_width(const tui::Line& line) {
    std::size_t w = 0;
    for (const auto& span : line.spans) {
        if (auto plain = plain_width(span.content)) {
            w += *plain;
            continue;
        }
        tui::for_each_grapheme(span.content, [&](std::string_view g) {
            if (!tui::has_control(g)) w += static_cast<std::size_t>(std::max(tui::grapheme_width(g), 0));
        });
    }
    return w;
}

namespace viewport {

// Nothing fits a width of 0, not even an empty list; at any other width an empty list does.
bool fits(const std::vector<tui::Line>& lines, std::uint16_t width) {
    if (width == 0) return false;
    return std::all_of(lines.begin(), lines.end(), [&](const tui::Line& l) { return drawn_width(l) <= width; });
}

// When `fit` is true, each line is one row and `count` is the answer without wrapping; otherwise
// `count` is ignored and the lines are wrapped to count them. Heights stop at 65535, so 70,000
// fitting lines measure as 65535.
std::uint16_t measure_known(const std::vector<tui::Line>& lines, std::size_t count, std::uint16_t width, bool fit) {
    if (fit) return static_cast<std::uint16_t>(std::min<std::size_t>(count, 65535));
    return static_cast<std::uint16_t>(std::min<std::size_t>(paragraph(lines).line_count(width), 65535));
}

std::uint16_t measure(const std::vector<tui::Line>& lines, std::uint16_t width) {
    return measure_known(lines, lines.size(), width, fits(lines, width));
}

utils::scroll::Row document_height(const markdown::links::LinkedLines& banner, const TranscriptLayout& layout,
                                   std::uint16_t width) {
    const utils::scroll::Row b = measure(banner.lines(), width);
    // One row separates the banner from the entries, the same one `render` adds: a banner of 3
    // rows and a layout of 10 make 14, and without entries the height is just 3.
    return utils::scroll::row_add(b + (layout.rows.empty() ? 0 : 1), layout.total_height);
}

// Appends to the hit lists without clearing them, so the caller must empty them before a new
// frame. The layout has to be built for `content_width`, since its heights and fit flags are used
// here as they are.
void render(const layout::ExpandedSet& expanded, markdown::cache::MarkdownCache* cache, HitLists& hits,
            std::optional<tui::Position> hover, const ::qarv::transcript::Transcript& transcript, tui::Buffer& buf,
            const Request& req) {
    const tui::Rect area = req.area;
    const std::int64_t top = area.y;
    const std::int64_t bottom = std::int64_t{area.y} + area.height;
    // The screen row of the document's first row: with the area at row 2 and 5 rows scrolled away
    // it is -3.
    const std::int64_t o = req.origin;
    const std::uint16_t width = req.content_width;
    const auto& banner = *req.banner;
    const std::uint16_t h = viewport::measure(banner.lines(), width);
    paint::place(buf, banner, o, tui::Rect{area.x, area.y, width, area.height}, hover, hits.links);
    if (!req.layout || req.layout->rows.empty()) return;

    const auto& rows = req.layout->rows;
    const std::int64_t s = o + h + 1;
    const std::int64_t first_visible = std::max<std::int64_t>(top - s, 0);
    // The search needs the rows in ascending order, as the layout stores them. If the view starts
    // at layout row 10, an entry at row 4 with height 6 ends exactly there and is skipped.
    auto it = std::partition_point(rows.begin(), rows.end(), [&](const utils::transcript_cache::LayoutEntry& row) {
        return std::int64_t{row.y} + row.height <= first_visible;
    });
    ::qarv::transcript::Walk walk(transcript);
    for (; it != rows.end(); ++it) {
        const auto& row = *it;
        const std::int64_t r = s + row.y;
        if (r >= bottom) break;
        if (row.index >= transcript.size()) continue;
        const auto view = std::optional(walk.borrow(row.index));
        entry::RenderFlags flags;
        flags.expanded = layout::is_expanded(expanded, view->id);
        flags.group_expanded = view->group && layout::is_expanded(expanded, view->group->id);
        flags.tick = req.tick;
        flags.queue_selected = req.queue_selected && *req.queue_selected == view->id;
        flags.queue_paused = req.queue_paused;
        flags.rewind_selected = req.rewind_selected && *req.rewind_selected == view->id;
        flags.user_rows = req.user_rows;
        // In a collapsed tool group, members leave no table cells, links or region of their own;
        // only the group's header row can be clicked.
        const bool body_shown = !view->group || flags.group_expanded;
        const entry::RenderedEntry rendered = entry::render(*view, width, flags, cache);

        if (body_shown && rendered.table_cells()) {
            table_cells::Context ctx;
            ctx.x = area.x;
            // Subtracting the origin turns screen rows into document rows. With an origin of -3
            // and an area of 20 rows from row 2, the visible document rows are [5, 25).
            ctx.entry_row = utils::scroll::clamp_row(r - o);
            ctx.visible_start = utils::scroll::clamp_row(top - o);
            ctx.visible_end = utils::scroll::clamp_row(bottom - o);
            ctx.selection = req.table_selection;
            ctx.entry_id = std::string(view->id);
            auto cells = table_cells::collect(*rendered.table_cells(), ctx);
            hits.cells.insert(hits.cells.end(), std::make_move_iterator(cells.begin()),
                              std::make_move_iterator(cells.end()));
        }

        const std::int64_t vt = std::max(r, top);
        const std::int64_t vb = std::min(r + row.height, bottom);
        if (vb > vt) {
            // The offset is negative for an entry that begins above the view, and the height is
            // the full one, not the clipped one.
            hits.visible.push_back(utils::scroll::VisibleEntry{row.index, utils::scroll::clamp_i32(r - top), row.height});
            const bool first_member = view->group && view->group->first;
            if (first_member && r + 1 >= top && r + 1 < bottom) {
                hits.regions.push_back(EntryRegion{clamp_u16(r + 1), clamp_u16(r + 2), std::nullopt, view->group->id});
            }
            // `q` is where the entry's own region starts and `c` its header row. For `r` = 10, an
            // ungrouped entry has 10 and 11; a group's first member has 12 for both, as row 11 is
            // the group's header; a later member has 10 for both.
            const std::int64_t q = first_member ? r + 2 : r;
            const std::int64_t c = view->group ? q : r + 1;
            if (body_shown && vb > std::max(top, q)) {
                std::optional<std::uint16_t> header;
                if (c >= top && c < bottom) header = clamp_u16(c);
                hits.regions.push_back(EntryRegion{clamp_u16(std::max(top, q)), clamp_u16(vb), header, std::string(view->id)});
            }
            if (const auto* call = std::get_if<server::types::Box<server::effect::EffectEntry>>(&view->parsed->value)) {
                if (auto gutter = entry::effect::diff_gutter(**call, view->parsed->in_progress(), flags.expanded))
                    hits.gutters.push_back(DiffGutterRegion{clamp_u16(vt), clamp_u16(vb), *gutter});
            }
        }

        if (row.height == 0 || r + row.height <= top) continue;
        // An entry of 10 rows starting at -4 in a view of rows [0, 24) skips 4 rows and paints 6,
        // from row 0.
        const std::int64_t skip = std::max<std::int64_t>(top - r, 0);
        const std::int64_t count = std::min<std::int64_t>(bottom - vt, row.height - skip);
        if (count <= 0) continue;
        const auto& lines = rendered.lines();
        const tui::Rect rect{area.x, clamp_u16(vt), width, clamp_u16(count)};
        // In an entry that fits, `skip` can index the lines directly, one row each. Otherwise it
        // counts wrapped rows, which are known only after wrapping.
        if (row.fits) {
            paint::paint_prewrapped(buf, lines.lines(), static_cast<std::size_t>(skip), rect.x, rect.y, width,
                                    rect.height);
        } else {
            paint::paint_wrapped(buf, lines.lines(), static_cast<std::size_t>(skip), rect);
        }
        if (body_shown) {
            keep_links(buf, markdown::links::screen_links(lines, row.fits, rect, static_cast<std::size_t>(skip)), hover,
                       hits.links);
        }
    }
}

}  // namespace viewport

namespace paint {

// Stops at the last line even if `count` asks for more, leaving the rows below untouched.
void paint_prewrapped(tui::Buffer& buf, const std::vector<tui::Line>& lines, std::size_t skip, std::uint16_t x,
                      std::uint16_t y, std::uint16_t width, std::uint16_t count) {
    for (std::size_t i = 0; i < count && skip + i < lines.size(); ++i) {
        buf.set_line(x, static_cast<std::uint16_t>(y + i), lines[skip + i], width);
    }
}

void paint_wrapped(tui::Buffer& buf, const std::vector<tui::Line>& lines, std::size_t skip, tui::Rect area) {
    if (area.width == 0 || area.height == 0) return;
    paragraph(lines).scroll(static_cast<std::uint16_t>(std::min<std::size_t>(skip, 65535))).render(area, buf);
}

// Clips the lines against the area and paints what is left. With 4 rows at origin -10 and the area
// at row 0, `skip` is 10 and `count` is -6, so nothing is drawn and no link is kept; an origin
// below the area also gives a count of 0 or less.
void place(tui::Buffer& buf, const markdown::links::LinkedLines& lines, std::int64_t origin, tui::Rect area,
           std::optional<tui::Position> hover, std::vector<VisibleLink>& links) {
    const std::int64_t top = area.y;
    const std::int64_t bottom = std::int64_t{area.y} + area.height;
    const bool fit = viewport::fits(lines.lines(), area.width);
    const std::int64_t h = viewport::measure_known(lines.lines(), lines.len(), area.width, fit);
    const std::int64_t skip = std::max<std::int64_t>(top - origin, 0);
    const std::int64_t first = std::max(origin, top);
    const std::int64_t count = std::min(bottom - first, h - skip);
    if (h == 0 || count <= 0) return;
    const tui::Rect rect{area.x, clamp_u16(first), area.width, clamp_u16(count)};
    paint_wrapped(buf, lines.lines(), static_cast<std::size_t>(skip), rect);
    keep_links(buf, markdown::links::screen_links(lines, fit, rect, static_cast<std::size_t>(skip)), hover, links);
}

}  // namespace paint

}  // namespace qarv::ui::transcript
