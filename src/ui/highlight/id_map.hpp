// A map from 64-bit keys to 32-bit values for the tables one highlighting
// call fills as it goes (scope ids by name, style states by parent and
// scope): open addressing over a power-of-two table, linear probing, never
// shrinking, no removal.
//
//   IdMap m;
//   std::uint32_t v = m.get(key, [&] { return next++; });   // made on first use
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qarv::ui::highlight {

class IdMap {
public:
    // The value of `key`; `make()` gives it on the key's first use.
    template <typename Make>
    std::uint32_t get(std::uint64_t key, Make&& make) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.filled && s.key == key) return s.value;
            if (!s.filled) {
                const std::uint32_t value = make();
                // make() may not touch this map, so the slot is still ours.
                s = Slot{key, value, true};
                ++used_;
                return value;
            }
        }
    }
    std::size_t size() const { return used_; }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = 0;
        bool filled = false;
    };

    static std::size_t slot_of(std::uint64_t key, std::size_t mask) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(old.empty() ? 64 : 2 * old.size());
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.filled) continue;
            std::size_t i = slot_of(s.key, mask);
            while (slots_[i].filled) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace qarv::ui::highlight
