#include "subagents/subagents.hpp"

#include <algorithm>

namespace qarv::subagents {

namespace {

bool in_list_order(const PublicChildSession& a, const PublicChildSession& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
}

}  // namespace

void sort_children(std::vector<PublicChildSession>& children) {
    std::stable_sort(children.begin(), children.end(), in_list_order);
}

void Subagents::seed_snapshot(std::vector<PublicChildSession> children_now) {
    children = std::move(children_now);
    sort_children(children);
    ids_.clear();
    for (const auto& c : children) ids_.insert(c.id);
    sorted_ = true;
    unique_ = ids_.size() == children.size();
}

// The first record with the id of `like`: where the list order puts it when
// the list is sorted and the record's createdAt is unchanged, else by a scan.
PublicChildSession* Subagents::find_child(const PublicChildSession& like) {
    if (sorted_ && unique_) {
        const auto it = std::lower_bound(children.begin(), children.end(), like, in_list_order);
        if (it != children.end() && it->id == like.id) return &*it;
    }
    const auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.id == like.id; });
    return it == children.end() ? nullptr : &*it;
}

void Subagents::replace_child_session(PublicChildSession child) {
    if (ids_.contains(child.id)) {
        if (PublicChildSession* known = find_child(child)) {
            const bool moved = known->created_at != child.created_at;
            *known = std::move(child);
            // The record keeps its place; the list may no longer be in order.
            if (moved && sorted_) {
                const auto i = static_cast<std::size_t>(known - children.data());
                sorted_ = (i == 0 || !in_list_order(children[i], children[i - 1])) &&
                          (i + 1 == children.size() || !in_list_order(children[i + 1], children[i]));
            }
            return;
        }
    }
    ids_.insert(child.id);
    if (sorted_) {
        // Where a stable sort puts an appended record: after every record
        // that does not sort after it.
        children.insert(std::upper_bound(children.begin(), children.end(), child, in_list_order), std::move(child));
        return;
    }
    children.push_back(std::move(child));
    sort_children(children);
    sorted_ = true;
}

const PublicChildSession* Subagents::viewed_child() const {
    if (!viewed) return nullptr;
    const auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.id == *viewed; });
    return it == children.end() ? nullptr : &*it;
}

std::vector<PublicChildSession> Subagents::list_rows() {
    list.last_viewed = viewed;
    return list::active_batch(list.known, list.batch, show_list ? children : std::vector<PublicChildSession>{},
                              viewed);
}

}  // namespace qarv::subagents
