// A pointer one word wide that either owns what it points at or not, for values
// held many times over where a flag beside the pointer would double their size:
// the lowest bit of the address says which.
//
//   auto p = tagged_ptr::OwnedOr<Entry>::owning(std::make_unique<Entry>(e));
//   auto q = tagged_ptr::OwnedOr<Entry>::shared(kCommon);  // kCommon outlives q
//   p.get();    // the Entry, owned or not
//   p.owned();  // the owned Entry to change, or null
//
// A copy of an owning pointer copies its value; one that does not own copies
// the word. The word of one that does not own may also be the holder's own bits
// (any value with the lowest bit clear), read back by word(). A holder whose
// word stands for something it owns as well (a second kind of value) names a
// `Word` type saying how such a word is copied and freed:
//
//   struct TextWord {
//       static std::uintptr_t copy(std::uintptr_t word);  // a word of its own
//       static void free(std::uintptr_t word);             // never given 0
//   };
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>

namespace qarv::tagged_ptr {

// The word is the holder's bits or an address of something kept elsewhere.
struct PlainWord {
    static std::uintptr_t copy(std::uintptr_t word) { return word; }
    static void free(std::uintptr_t) {}
};

template <typename T, typename Word = PlainWord>
class OwnedOr {
    static_assert(alignof(T) >= 2, "the lowest bit of a T's address marks an owned one");

public:
    OwnedOr() = default;
    static OwnedOr owning(std::unique_ptr<T> value) {
        OwnedOr out;
        if (value) out.bits_ = reinterpret_cast<std::uintptr_t>(value.release()) | kOwned;
        return out;
    }
    // `kept` outlives this and every copy of it.
    static OwnedOr shared(const T& kept) { return of_word(reinterpret_cast<std::uintptr_t>(&kept)); }
    // The holder's own bits in place of a pointer; the lowest bit is clear. This
    // takes the word over: Word::free gets it when this goes.
    static OwnedOr of_word(std::uintptr_t word) {
        assert((word & kOwned) == 0);
        OwnedOr out;
        out.bits_ = word;
        return out;
    }

    OwnedOr(const OwnedOr& other)
        : bits_(other.owns() ? reinterpret_cast<std::uintptr_t>(new T(*other.owned())) | kOwned
                : other.bits_ ? Word::copy(other.bits_)
                              : 0) {}
    OwnedOr(OwnedOr&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    OwnedOr& operator=(OwnedOr other) noexcept {
        std::swap(bits_, other.bits_);
        return *this;
    }
    ~OwnedOr() {
        if (owns()) {
            delete owned();
        } else if (bits_) {
            Word::free(bits_);
        }
    }

    bool owns() const { return (bits_ & kOwned) != 0; }
    // Null for an empty pointer.
    const T* get() const { return reinterpret_cast<const T*>(bits_ & ~kOwned); }
    // What this owns, or null.
    T* owned() const { return owns() ? reinterpret_cast<T*>(bits_ & ~kOwned) : nullptr; }
    // The word of a pointer that does not own: an address or the holder's bits.
    std::uintptr_t word() const { return owns() ? 0 : bits_; }
    // The word handed to the caller, who frees it; this is left empty.
    std::uintptr_t release_word() {
        assert(!owns());
        return std::exchange(bits_, 0);
    }
    bool empty() const { return bits_ == 0; }

private:
    static constexpr std::uintptr_t kOwned = 1;
    std::uintptr_t bits_ = 0;
};

}  // namespace qarv::tagged_ptr
