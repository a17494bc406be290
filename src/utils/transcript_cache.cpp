/*
 * Keeps two slots per entry and per layout, slot 0 for the drawing width and slot 1 for any other,
 * and decides what survives a change of context. ensure_context must run before the lookups of a
 * draw, since the slot for a width depends on the widths it stores.
 */
#include "utils/transcript_cache.hpp"

namespace qarv::utils::transcript_cache {

void TranscriptCache::ensure_context(std::uint16_t width, std::uint16_t narrow_width, std::size_t theme_index,
                                     bool paused) {
    if (width == width_ && narrow_width == narrow_width_ && theme_index == theme_index_ && paused == paused_)
        return;
    if (theme_index != theme_index_ || paused != paused_) {
        heights_.clear();
        invalidate_layouts();
    } else {
        // Which old slot each new slot takes over: the one drawn at its width.
        const std::array<std::uint16_t, 2> before{width_, narrow_width_};
        // Slot 0 only ever holds width_. Slot 1 counts only if no third width wrote to it, and
        // never when both widths are equal, as slot 0 then serves them both.
        const std::array<bool, 2> usable{true, !slot1_mixed_ && narrow_width_ != width_};
        std::array<std::optional<std::size_t>, 2> from;
        const std::array<std::uint16_t, 2> now{width, narrow_width};
        for (std::size_t s = 0; s < 2; ++s) {
            for (std::size_t o = 0; o < 2; ++o) {
                // Going from 80/79 to 79/78, new slot 0 takes old slot 1 and new slot 1 starts
                // empty.
                if (usable[o] && now[s] == before[o]) from[s] = o;
            }
        }
        for (auto& entry : heights_) {
            // A copy, because slots can trade places: from 80/79 to 81/80, slot 0 is cleared
            // before slot 1 reads its old value.
            const auto old = entry.slots;
            for (std::size_t s = 0; s < 2; ++s) entry.slots[s] = from[s] ? old[*from[s]] : MeasureSlot();
        }
        const auto old = layouts_;
        for (std::size_t s = 0; s < 2; ++s) layouts_[s] = from[s] ? old[*from[s]] : TranscriptLayout{};
    }
    slot1_mixed_ = false;
    width_ = width;
    narrow_width_ = narrow_width;
    theme_index_ = theme_index;
    paused_ = paused;
}

MeasureSlot& TranscriptCache::slot_for(std::size_t index, std::uint64_t key, std::uint16_t width) {
    if (heights_.size() < index + 1) heights_.resize(index + 1);
    EntryHeights& entry = heights_[index];
    if (entry.key != key) {
        entry.key = key;
        entry.slots = {};
    }
    if (width != width_ && width != narrow_width_) slot1_mixed_ = true;
    return entry.slots[width_slot(width)];
}

MeasureSlot TranscriptCache::known(std::size_t index, std::uint64_t key, std::uint16_t width) const {
    if (index >= heights_.size() || heights_[index].key != key) return {};
    // A mixed slot 1 may hold another width's measurement, so it is not offered even for the
    // narrow width.
    if (width != width_ && (width != narrow_width_ || slot1_mixed_)) return {};
    return heights_[index].slots[width_slot(width)];
}

void TranscriptCache::note_at_least(std::size_t index, std::uint64_t key, std::uint16_t width, std::uint16_t rows) {
    MeasureSlot& slot = slot_for(index, key, width);
    // A measurement is never replaced by a bound, and a bound only rises: 3 after 5 keeps 5.
    if (!slot && rows > slot.lower_bound()) slot = MeasureSlot::at_least(rows);
}

const TranscriptLayout* TranscriptCache::layout(std::uint16_t width, std::uint64_t revision) const {
    const TranscriptLayout& slot = layouts_[width_slot(width)];
    return slot.revision == revision ? &slot : nullptr;
}

void TranscriptCache::store_layout(std::uint16_t width, std::vector<LayoutEntry> rows, std::uint64_t revision,
                                   scroll::Row total_height) {
    if (width != width_ && width != narrow_width_) slot1_mixed_ = true;
    layouts_[width_slot(width)] = TranscriptLayout{std::move(rows), revision, total_height};
}

void TranscriptCache::invalidate_layouts() {
    // The rows stay, but revision 0 makes layout refuse them, so callers must pass a nonzero
    // revision.
    for (auto& slot : layouts_) slot.revision = 0;
}

void TranscriptCache::start_history(std::size_t start) {
    history_start_ = start;
    invalidate_layouts();
}

void TranscriptCache::start_older_history(std::size_t count) {
    // Shifts the existing measurements along with their entries' indexes; the new ones start
    // unmeasured.
    heights_.insert(heights_.begin(), count, EntryHeights{});
    start_history(count);
}

}  // namespace qarv::utils::transcript_cache
