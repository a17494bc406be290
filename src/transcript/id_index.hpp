// Positions of the transcript's entries by id.
//
// The entry list holds the ids; this table holds only (hash, position) pairs,
// 8 bytes a slot and at most half full, so a long transcript pays about 16 bytes
// an entry for its index instead of a node with a copy of the id. A lookup
// compares the id through `id_at(position)`.
//
// Positions are unique in the table. When entries shift, the caller moves each
// shifted entry's slot with `move`, in an order that keeps them unique (for a
// shift up, the highest position first; for a shift down, the lowest first).
//
//   IdIndex index;
//   index.insert("e-1", 0);
//   index.find("e-1", [&](std::size_t i) { return std::string_view(list[i].id); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qarv::transcript {

class IdIndex {
public:
    // The position of `id`, or nothing. `id_at(position)` gives the id stored there.
    template <typename IdAt>
    std::optional<std::size_t> find(std::string_view id, IdAt&& id_at) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint32_t h = hash(id);
        for (std::size_t i = h & mask(); slots_[i].pos != kEmpty; i = (i + 1) & mask()) {
            if (slots_[i].hash == h && id_at(static_cast<std::size_t>(slots_[i].pos)) == id) return slots_[i].pos;
        }
        return std::nullopt;
    }

    // Adds `id` at `pos`; no slot may hold `pos` already.
    void insert(std::string_view id, std::size_t pos);
    // Removes the slot of `id` at `pos`; nothing when there is none.
    void erase(std::string_view id, std::size_t pos);
    // The slot of `id` at `from` now says `to`.
    void move(std::string_view id, std::size_t from, std::size_t to);

    void clear();
    void reserve(std::size_t entries);
    std::size_t size() const { return size_; }
    // Heap bytes held.
    std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t pos = kEmpty;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    static std::uint32_t hash(std::string_view id);
    std::size_t mask() const { return slots_.size() - 1; }
    // The index of the slot holding (h, pos), or nothing.
    std::optional<std::size_t> slot_of(std::uint32_t h, std::uint32_t pos) const;
    void place(Slot slot);
    void grow_to(std::size_t slots);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace qarv::transcript
