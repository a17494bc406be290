/*
 * Tries the region's full width W first and falls back to N, one column less, when the document is
 * taller than H. Both paths end in viewport::render with an origin, the screen row of document row
 * 0, which the selection region also gets. The order of steps in draw matters: the last frame's
 * hits are read before they are cleared, and growth or an anchor settles the offset before a
 * pending jump overrides it.
 */
#include "ui/transcript/draw.hpp"

#include <algorithm>

#include "transcript/walk.hpp"
#include "ui/markdown.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/scrollbar.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/anchor.hpp"
#include "ui/transcript/viewport.hpp"

namespace qarv::ui::transcript {

namespace {

using utils::scroll::Row;
using utils::scroll::row_add;
using utils::scroll::row_sub;
using utils::scroll::sat_sub;

// The request points at the layout and the block, so both must live until viewport::render
// returns. The area passed in must already exclude the scrollbar column, as its width becomes the
// content width.
viewport::Request request_of(const DrawState& s, const TranscriptLayout& layout,
                             const markdown::links::LinkedLines& block, tui::Rect area, std::int32_t origin) {
    viewport::Request req;
    req.layout = &layout;
    req.banner = &block;
    req.area = area;
    req.tick = s.tick;
    req.queue_selected = s.queue_selection;
    req.table_selection = s.table_selection;
    req.rewind_selected = s.rewind_selection;
    req.origin = origin;
    req.content_width = area.width;
    req.queue_paused = s.queue_paused;
    req.user_rows = s.user_rows;
    return req;
}

// After a resize the entries the last frame showed are most likely shown
// again: prepared first at the width they will be drawn at, the layout
// measures them from those preparations and the frame draws them from the
// same, so each is prepared once instead of measured plain and then prepared
// again. What is drawn does not change, only when the work is done.
void prepare_shown(const DrawState& s, const std::vector<std::size_t>& shown, std::uint16_t width) {
    if (!s.markdown || shown.empty()) return;
    ::qarv::transcript::Walk walk(s.transcript);
    for (const std::size_t i : shown) {
        // The indices come from the last frame; an entry may since have gone or become hidden.
        if (i >= s.transcript.size() || walk.is_hidden(i)) continue;
        const ::qarv::transcript::TranscriptEntry view = walk.borrow(i);
        entry::RenderFlags flags;
        flags.expanded = layout::is_expanded(s.expanded, view.id);
        flags.group_expanded = view.group && layout::is_expanded(s.expanded, view.group->id);
        flags.queue_paused = s.queue_paused;
        flags.user_rows = s.user_rows;
        flags.user_rows_use = user_rows::Use::Measured;
        // The result is dropped. The call is made for what it leaves in the markdown cache and the
        // user rows.
        entry::render(view, width, flags, s.markdown);
    }
}

}  // namespace

// The width affects only the promo. The selection code builds its banner block here too, which
// keeps its rows in line with the drawn ones.
markdown::links::LinkedLines with_promo(const std::vector<tui::Line>& banner, const std::optional<std::string>& promo,
                                        std::uint16_t width) {
    markdown::links::LinkedLines out(banner);
    if (promo) out.append(markdown::guttered(*promo, width, tui::Color::rgb(255, 130, 5)));
    return out;
}

void draw(DrawState& s, tui::Buffer& buf, tui::Rect area) {
    const std::uint16_t W = area.width;
    const std::uint16_t H = area.height;
    // Saturates, so a region of width 0 gives 0 and does not wrap.
    const std::uint16_t N = sat_sub(W, 1);
    if (W != 0 && H != 0) s.mouse_regions.register_region(area, ui::mouse::MouseTarget::Transcript);

    // Both blocks are built up front because the width in use is known only after measuring.
    markdown::links::LinkedLines full = with_promo(s.banner, s.promo, W);
    markdown::links::LinkedLines narrow = with_promo(s.banner, s.promo, N);
    if (s.placeholder) {
        for (auto* block : {&full, &narrow}) {
            block->push(tui::Line());
            block->push(tui::Line(tui::Span(*s.placeholder, theme::muted_style())));
        }
    }

    s.region.area = area;
    s.region.content = area;
    s.region.scroll = ui::selection::region::ScrollTarget::Transcript;
    if (s.cache.width_slot(W) != 0 && !s.hits.visible.empty()) {
        std::vector<std::size_t> shown;
        for (const auto& v : s.hits.visible) shown.push_back(v.index);
        // Whether a scrollbar is needed is not decided yet, so the last frame's answer picks the
        // width.
        prepare_shown(s, shown, s.scroll.scrollbar_shown ? N : W);
    }
    s.cache.ensure_context(W, N, s.theme_index, s.queue_paused);
    s.hits.clear();

    auto& sc = s.scroll;
    // At the full width only whether everything fits matters: once the rows
    // measured there pass the region's, the rest is not measured at all.
    const Row full_banner = viewport::measure(full.lines(), W);
    bool overflows = full_banner > H;
    // With H = 20 and a banner of 5 rows, the blank row leaves 14 for the entries. A banner of
    // exactly H rows is kept out, since the subtraction would go below zero; the document height
    // further down decides that case.
    if (full_banner < H) {
        overflows = layout::taller_than(s.cache, s.markdown, s.expanded, s.transcript, W, s.queue_paused, s.user_rows,
                                        H - full_banner - 1);
    }
    const TranscriptLayout* wide =
        overflows ? nullptr
                  : &layout::build(s.cache, s.markdown, s.expanded, s.transcript, W, s.queue_paused, s.user_rows);
    // H + 1 merely stands for "does not fit"; the real height is not needed on that path.
    const Row full_height = wide ? viewport::document_height(full, *wide, W) : H + Row{1};
    if (full_height <= H) {
        // With everything visible there is nothing to scroll to, so a waiting jump or anchor is
        // discarded and not kept for a later frame.
        sc.pending_jump.reset();
        sc.anchor.reset();
        sc.scrollbar_shown = false;
        sc.offset = sc.target = 0;
        sc.at_top = true;
        // Aligns to the bottom: area.y = 2, H = 20 and a height of 12 put document row 0 on screen
        // row 10.
        const std::int32_t origin = std::int32_t{area.y} + H - static_cast<std::int32_t>(full_height);
        s.region.origin = origin;
        s.region.scrollbar = false;
        s.viewport = Viewport{area, full_height, H};
        viewport::render(s.expanded, s.markdown, s.hits, s.hover, s.transcript, buf,
                         request_of(s, *wide, full, area, origin));
        return;
    }

    sc.scrollbar_shown = true;
    const bool revealing = s.cache.history_start().has_value();
    const TranscriptLayout& slim =
        layout::build(s.cache, s.markdown, s.expanded, s.transcript, N, s.queue_paused, s.user_rows);
    const Row D = viewport::document_height(narrow, slim, N);
    // The document row of the first entry, after the banner and its blank row. Layout rows count
    // from here.
    const Row B = row_add(viewport::measure(narrow.lines(), N), 1);

    anchor::Resolved resolved;
    // The exchange empties the field, so an anchor is applied in one frame only.
    if (auto a = std::exchange(sc.anchor, std::nullopt)) {
        resolved = anchor::resolve(*a, anchor::Context{&slim, &s.transcript, B, D, H});
    }
    // Offsets count from the bottom, so a change in height shifts the rows they point at.
    // absorb_growth needs the previous height, hence it runs before last_document_height is
    // overwritten. A resolved anchor supplies its own offset instead.
    if (!resolved.resolved && !revealing) utils::scroll::absorb_growth(sc.offset, sc.target, sc.last_document_height, D);
    sc.last_document_height = D;
    if (resolved.resolved) {
        sc.offset = resolved.offset;
        sc.target = resolved.target;
    }
    if (auto jump = std::exchange(sc.pending_jump, std::nullopt)) {
        const auto& rows = slim.rows;
        // The search may land on a later entry when the wanted one has no row, hence the check for
        // an exact index. The jump is used up either way.
        auto it = std::lower_bound(rows.begin(), rows.end(), *jump,
                                   [](const utils::transcript_cache::LayoutEntry& r, std::size_t i) { return r.index < i; });
        if (it != rows.end() && it->index == *jump) {
            const Row top = row_add(B, it->y);
            // Puts the entry's first row at the top of the region: for top 30, D = 100 and H = 20
            // the offset is 50 rows from the bottom.
            sc.offset = sc.target = row_sub(row_sub(D, H), top);
        }
    }
    const Row top = utils::scroll::scroll_view(sc.offset, D, H);
    sc.at_top = top == 0;
    // D - H is the offset at which the first row shows, so a target beyond it could not be
    // reached.
    sc.target = std::min(sc.target, row_sub(D, H));

    const tui::Rect bar{static_cast<std::uint16_t>(area.x + N), area.y, 1, H};
    // Becomes negative once rows are scrolled off above: area.y = 2 and top = 30 give -28.
    const std::int32_t origin = utils::scroll::clamp_i32(std::int64_t{area.y} - top);
    s.region.origin = origin;
    s.region.scrollbar = true;
    s.viewport = Viewport{area, D, H};
    viewport::render(s.expanded, s.markdown, s.hits, s.hover, s.transcript, buf,
                     request_of(s, slim, narrow, tui::Rect{area.x, area.y, N, H}, origin));
    if (W != 0 && H != 0) ui::scrollbar::draw_large(s.mouse_regions, buf, ui::mouse::MouseTarget::Transcript, bar, D, H, top);
}

}  // namespace qarv::ui::transcript
