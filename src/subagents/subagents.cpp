#include "subagents/subagents.hpp"

#include <algorithm>

namespace qarv::subagents {

void sort_children(std::vector<PublicChildSession>& children) {
    std::stable_sort(children.begin(), children.end(), [](const PublicChildSession& a, const PublicChildSession& b) {
        if (a.created_at != b.created_at) return a.created_at < b.created_at;
        return a.id < b.id;
    });
}

void Subagents::seed_snapshot(std::vector<PublicChildSession> children_now) {
    children = std::move(children_now);
    sort_children(children);
}

void Subagents::replace_child_session(PublicChildSession child) {
    for (auto& known : children) {
        if (known.id == child.id) {
            known = std::move(child);
            return;
        }
    }
    children.push_back(std::move(child));
    sort_children(children);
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
