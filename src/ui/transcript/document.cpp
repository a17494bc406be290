/*
 * Lays out the banner block and the entries as the frame did and paints just the chosen rows into
 * a buffer of their own. selection_slice limits the rows to the document, then hands each block
 * that overlaps them to render_segment, which cuts off what falls outside. It builds no layout
 * itself: if the cache has none to offer, the result is empty.
 */
#include "ui/transcript/document.hpp"

#include <algorithm>

#include "transcript/walk.hpp"
#include "tui/widgets.hpp"
#include "ui/theme/theme.hpp"
#include "ui/transcript/draw.hpp"
#include "ui/transcript/entry.hpp"
#include "ui/transcript/entry/effect.hpp"
#include "ui/transcript/viewport.hpp"
#include "utils/scroll.hpp"

namespace qarv::ui::transcript::document {

namespace {

using utils::scroll::clamp_u16;

}  // namespace

// Works in signed 64-bit rows so that a block may start far above the area. A block at row -3 with
// height 10 in a 5-row area at 0 skips 3 lines and paints 5.
void render_segment(tui::Buffer& buf, tui::Rect area, std::int64_t row, std::uint16_t height,
                    std::vector<tui::Line> lines) {
    const std::int64_t end = row + height;
    const std::int64_t top = area.y;
    const std::int64_t bottom = std::int64_t{area.y} + area.height;
    if (height == 0 || end <= top || row >= bottom) return;
    const std::int64_t skip = std::max<std::int64_t>(top - row, 0);
    const std::int64_t first = std::max(row, top);
    const std::int64_t count = std::max<std::int64_t>(std::min(bottom - first, std::int64_t{height} - skip), 0);
    if (count == 0 || area.width == 0) return;
    tui::Paragraph(tui::Text(std::move(lines)))
        .wrap(tui::Wrap{false})
        .scroll(clamp_u16(skip))
        .render(tui::Rect{area.x, clamp_u16(first), area.width, clamp_u16(count)}, buf);
}

std::optional<SelectionSlice> selection_slice(const SliceContext& ctx) {
    if (!ctx.rows || !ctx.banner || !ctx.transcript || !ctx.cache || !ctx.expanded) return std::nullopt;
    // Has to be the width the entries were laid out at, which is one column less beside the
    // scrollbar.
    const std::uint16_t width = ctx.scrollbar ? utils::scroll::sat_sub(ctx.region.width, 1) : ctx.region.width;
    if (width == 0) return std::nullopt;
    const auto* layout = ctx.cache->layout(width, ctx.transcript->revision());
    if (!layout || layout->revision == 0) return std::nullopt;  // 0: never laid out
    // The banner block exactly as the frame drew it, so that the rows line up.
    static const std::optional<std::string> kNoPromo;
    markdown::links::LinkedLines block = with_promo(*ctx.banner, ctx.promo ? *ctx.promo : kNoPromo, width);
    if (ctx.placeholder) {
        block.push(tui::Line());
        block.push(tui::Line(tui::Span(*ctx.placeholder, theme::muted_style())));
    }
    const std::vector<tui::Line>& banner = block.lines();
    const std::uint16_t banner_height = viewport::measure(banner, width);
    // The blank row under the banner counts only when there are entries: a banner of 6 rows and 20
    // entry rows make 27.
    const std::int64_t D = utils::scroll::row_add(banner_height + (layout->rows.empty() ? 0u : 1u), layout->total_height);
    const auto [a, b] = *ctx.rows;
    // The two rows may come in either order and lie outside the document: 4 and -3 select rows 0
    // to 4, and two negative rows select row 0.
    const std::int64_t lo = std::max<std::int64_t>(std::min(a, b), 0);
    const std::int64_t hi = std::max(a, b) < 0 ? 0 : std::min(std::max(a, b), D - 1);
    if (lo >= D || hi < lo) return std::nullopt;

    SelectionSlice slice;
    slice.x = ctx.region.x;
    slice.first_row = static_cast<utils::scroll::Row>(lo);
    // Capped so that the right edge, x + width, still fits 16 bits.
    slice.width = static_cast<std::uint16_t>(std::min<unsigned>(width, 65535u - slice.x));
    slice.rows = clamp_u16(hi - lo + 1);
    // Buffer row 0 is document row lo.
    const tui::Rect area{slice.x, 0, slice.width, slice.rows};
    slice.buffer = tui::Buffer(area);

    render_segment(slice.buffer, area, -lo, banner_height, banner);
    const std::int64_t B = std::int64_t{banner_height} + 1;
    // Taken from the clamped row count and not from hi, so entries beyond a cut-off selection are
    // not rendered.
    const std::int64_t end = lo + slice.rows;
    ::qarv::transcript::Walk walk(*ctx.transcript);
    // The early break relies on the layout's rows being in order of rising y.
    for (const auto& row : layout->rows) {
        const std::int64_t r = utils::scroll::row_add(static_cast<utils::scroll::Row>(B), row.y);
        if (r >= end) break;
        if (r + row.height <= lo) continue;
        // Guards against a layout row whose entry is no longer in the transcript.
        if (row.index >= ctx.transcript->size()) continue;
        const auto view = std::optional(walk.borrow(row.index));
        // These must match the state the frame drew with; an entry expanded differently would not
        // fill the height the layout holds for it.
        entry::RenderFlags flags;
        flags.expanded = layout::is_expanded(*ctx.expanded, view->id);
        flags.group_expanded = view->group && layout::is_expanded(*ctx.expanded, view->group->id);
        flags.tick = ctx.tick;
        flags.queue_selected = ctx.queue_selected && *ctx.queue_selected == view->id;
        flags.rewind_selected = ctx.rewind_selected && *ctx.rewind_selected == view->id;
        flags.queue_paused = ctx.queue_paused;
        if (const auto* call = std::get_if<server::types::Box<server::effect::EffectEntry>>(&view->parsed->value)) {
            // Recorded in document rows, unlike the painting below, which subtracts lo.
            if (auto gutter = entry::effect::diff_gutter(**call, view->parsed->in_progress(), flags.expanded))
                slice.gutters.push_back({utils::scroll::clamp_row(r), utils::scroll::clamp_row(r + row.height), *gutter});
        }
        const entry::RenderedEntry rendered = entry::render(*view, width, flags, nullptr);
        render_segment(slice.buffer, area, r - lo, row.height, rendered.lines().lines());
    }
    return slice;
}

}  // namespace qarv::ui::transcript::document
