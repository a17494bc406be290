/*
 * Turns a scroll anchor into two scroll offsets: one that puts the anchored entry back at its
 * place on screen, and one to scroll on to. It finds the entry's row in the new layout, works out
 * which document row must be at the top of the view, and, when the anchor follows a group, extends
 * that to reveal the group's last member. The layout must be the one made after the toggle, with
 * its rows in ascending index order for the binary searches.
 */
#include "ui/transcript/anchor.hpp"

#include <algorithm>

#include "transcript/walk.hpp"

namespace qarv::ui::transcript::anchor {

namespace {

using utils::scroll::row_add;
using utils::transcript_cache::LayoutEntry;

}  // namespace

Resolved resolve(const utils::scroll::ScrollAnchor& anchor, const Context& ctx) {
    if (!ctx.layout || !ctx.transcript) return {};
    const auto& rows = ctx.layout->rows;
    auto it = std::lower_bound(rows.begin(), rows.end(), anchor.index,
                               [](const LayoutEntry& r, std::size_t index) { return r.index < index; });
    // The layout may have no row for this index, and lower_bound then stops at a later one, which
    // must not be used in its place.
    if (it == rows.end() || it->index != anchor.index) return {};
    const auto view = ctx.transcript->entry(anchor.index);
    if (!view) return {};

    const LayoutEntry* use = &*it;
    std::int64_t r = 0;
    const auto& group = view->group;
    if (group && !group->first && it->height == 0) {
        // A member of a collapsed group: bring the group's header row to the top.
        // The group is named after its first member.
        const LayoutEntry* head = nullptr;
        constexpr std::string_view kPrefix = "tool-group:";
        // The id after the prefix is the first member's id: "tool-group:abc" gives "abc". The min
        // keeps substr from throwing on an id shorter than the prefix.
        const std::string_view first_id = std::string_view(group->id).substr(std::min(group->id.size(), kPrefix.size()));
        if (auto at = ctx.transcript->position(first_id); at && *at < anchor.index) {
            auto found = std::lower_bound(rows.begin(), it, *at,
                                          [](const LayoutEntry& r, std::size_t index) { return r.index < index; });
            const auto other = found != it && found->index == *at ? ctx.transcript->entry(*at) : std::nullopt;
            if (other && other->group && other->group->id == group->id && other->group->first) head = &*found;
        }
        if (!head) return {};
        use = head;
        // With r at -1 the top row becomes e + 1, one row into the entry, the same row that marker
        // 1 stands for below.
        r = -1;
    } else {
        // Row within the entry that the anchor is measured from: 1 for an ungrouped entry or a
        // group's header, 2 for the first member when the anchor names something other than the
        // group, 0 for later members.
        std::int64_t marker = 1;
        if (group && group->first) {
            marker = !anchor.id || *anchor.id == group->id ? 1 : 2;
        } else if (group) {
            marker = 0;
        }
        r = utils::scroll::anchored_row(anchor, marker, it->height);
    }

    const std::int64_t e = row_add(ctx.entry_origin, use->y);
    const std::int64_t t = e - r;
    const utils::scroll::Row offset = utils::scroll::offset_at(t, ctx.document, ctx.height);
    if (!anchor.id || !anchor.follow) return {true, offset, offset};

    // Walks on from the anchored row while the entries belong to the anchor's group, so that
    // `last` ends on the final one and its bottom edge bounds what is revealed.
    auto last = it;
    ::qarv::transcript::Walk walk(*ctx.transcript);
    for (auto next = it + 1; next != rows.end(); ++next) {
        if (next->index >= ctx.transcript->size()) break;
        const auto other = std::optional(walk.borrow(next->index));
        if (!other->group || other->group->id != *anchor.id) break;
        last = next;
    }
    const std::int64_t b = row_add(row_add(ctx.entry_origin, last->y), last->height);
    const std::int64_t moved = utils::scroll::reveal(t, e, b, ctx.document, ctx.height);
    return {true, offset, utils::scroll::offset_at(moved, ctx.document, ctx.height)};
}

}  // namespace qarv::ui::transcript::anchor
