/*
 * An open-addressing hash table with linear probing that finds an entry's position without storing
 * its id. Probing starts at the hash's home slot, wraps at the end and stops at the first empty
 * slot. This rests on two rules: the slot count is a power of two, so a mask can replace the
 * modulo, and at least half the slots are empty, so each probe ends.
 */
#include "transcript/id_index.hpp"

#include <functional>
#include <stdexcept>

namespace qarv::transcript {

std::uint32_t IdIndex::hash(std::string_view id) {
    const std::uint64_t h = std::hash<std::string_view>{}(id);
    // Folds the high half into the low one, so that both affect the home slot.
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::optional<std::size_t> IdIndex::slot_of(std::uint32_t h, std::uint32_t pos) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = h & mask(); slots_[i].pos != kEmpty; i = (i + 1) & mask()) {
        if (slots_[i].pos == pos && slots_[i].hash == h) return i;
    }
    return std::nullopt;
}

void IdIndex::place(Slot slot) {
    std::size_t i = slot.hash & mask();
    while (slots_[i].pos != kEmpty) i = (i + 1) & mask();
    slots_[i] = slot;
}

void IdIndex::grow_to(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    // A larger mask can change a slot's home, so each is placed anew; the stored hash makes the
    // ids unnecessary.
    for (const Slot& s : old)
        if (s.pos != kEmpty) place(s);
}

void IdIndex::reserve(std::size_t entries) {
    // Eight entries fit 16 slots; nine need 18 and so get 32.
    std::size_t want = 16;
    while (want < entries * 2) want *= 2;
    if (want > slots_.size()) grow_to(want);
}

void IdIndex::insert(std::string_view id, std::size_t pos) {
    // kEmpty marks a free slot and cannot serve as a position.
    if (pos >= kEmpty) throw std::length_error("transcript index: too many entries");
    if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) reserve(size_ + 1);
    place(Slot{hash(id), static_cast<std::uint32_t>(pos)});
    ++size_;
}

void IdIndex::erase(std::string_view id, std::size_t pos) {
    auto found = slot_of(hash(id), static_cast<std::uint32_t>(pos));
    if (!found) return;
    // Backward-shift deletion: later slots of the same run move up when their
    // home is not between the hole and themselves.
    std::size_t hole = *found;
    for (std::size_t j = hole;;) {
        j = (j + 1) & mask();
        if (slots_[j].pos == kEmpty) break;
        const std::size_t home = slots_[j].hash & mask();
        // The second case is a wrapped run. With 16 slots, hole 14 and j = 1, home 15 stays, but
        // home 14 moves, since a probe from 14 would stop at the hole.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
}

void IdIndex::move(std::string_view id, std::size_t from, std::size_t to) {
    if (to >= kEmpty) throw std::length_error("transcript index: too many entries");
    if (auto found = slot_of(hash(id), static_cast<std::uint32_t>(from)))
        slots_[*found].pos = static_cast<std::uint32_t>(to);
}

void IdIndex::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
}

}  // namespace qarv::transcript
