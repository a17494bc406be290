/*
 * Looks rows up by key in a flat list, builds them on a miss, and trims the list after each
 * lookup. The running byte total changes with every insertion and removal, since `evict` relies on
 * it instead of summing again.
 */
#include "ui/transcript/user_rows.hpp"

#include <algorithm>

#include "ui/transcript/viewport.hpp"

namespace qarv::ui::transcript::user_rows {

Shared UserRows::rows(const Key& key, Use use, const std::function<markdown::LinkedLines()>& build) {
    auto hit = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.key == key; });
    if (hit == kept_.end()) {
        std::erase_if(kept_, [&](const Kept& k) {
            const bool stale = k.key.entry == key.entry && k.key.width == key.width && k.key.revision != key.revision;
            if (stale) total_ -= k.bytes;
            return stale;
        });
        auto prepared = std::make_shared<markdown::PreparedMarkdown>();
        prepared->lines = build();
        prepared->fits_width = viewport::fits(prepared->lines.lines(), key.width);
        Kept k{key, prepared, prepared->lines.retained_bytes()};
        total_ += k.bytes;
        kept_.push_back(std::move(k));
        // `push_back` may have moved the storage, so the iterator is taken anew.
        hit = kept_.end() - 1;
    }
    hit->used = ++clock_;
    if (use == Use::Drawn) hit->drawn = frame_;
    // The pointer is copied before `evict`, whose erasing can invalidate `hit`.
    Shared out = hit->rows;
    evict(key);
    return out;
}

void UserRows::evict(const Key& keep) {
    while (kept_.size() > MAX_KEPT_PROMPTS || total_ > MAX_KEPT_BYTES) {
        auto oldest = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->key == keep || it->drawn == frame_) continue;
            if (oldest == kept_.end() || it->used < oldest->used) oldest = it;
        }
        // All that is left is `keep` or drawn in this frame, so the bounds stay exceeded for now.
        if (oldest == kept_.end()) return;
        total_ -= oldest->bytes;
        kept_.erase(oldest);
    }
}

}  // namespace qarv::ui::transcript::user_rows
