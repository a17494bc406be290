// JSON held as its compact text (what json::write_compact writes), one word
// wide: the text in one allocation of its exact size behind its length (a
// byte of it for most texts).
//
// The line reader keeps each entry of a reply's /state/history as one of these,
// the binary value of a Json (no JSON text makes a binary value, so a binary
// value is always one), in place of the entry's tree: the tree of a whole page
// would be many times the size of the text. raw_json::RawJson takes the text
// over as it is, and the store keeps it.
//
//   Json item = Json::binary(CompactText(R"({"id":"a"})"));  // written back as its text
//   item.get_binary().view();                               // {"id":"a"}
//   raw_json::RawJson kept(std::move(item));                // the same bytes
#pragma once

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qarv::server::compact_text {

class CompactText {
public:
    // What the length in front of the text holds.
    static constexpr std::size_t kMaxSize = 0x7FFFFFFFu;

    // The value type of a byte container, as the JSON value type wants its
    // binary values.
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    // The empty text, holding nothing.
    CompactText() = default;
    // Throws std::length_error for a text longer than kMaxSize.
    explicit CompactText(std::string_view text) {
        if (text.size() > kMaxSize) throw std::length_error("compact JSON text too long");
        const std::size_t head = text.size() < kLong ? 1 : 1 + sizeof(std::uint32_t);
        auto* block = static_cast<unsigned char*>(::operator new(head + text.size()));
        block[0] = static_cast<unsigned char>(std::min<std::size_t>(text.size(), kLong));
        if (head > 1) {
            const auto size = static_cast<std::uint32_t>(text.size());
            std::memcpy(block + 1, &size, sizeof size);
        }
        text.copy(reinterpret_cast<char*>(block + head), text.size());
        block_ = block;
    }
    CompactText(const CompactText& other) : CompactText(other.view()) {}
    CompactText(CompactText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    CompactText& operator=(CompactText other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~CompactText() { ::operator delete(block_); }

    std::string_view view() const { return view_of(reinterpret_cast<std::uintptr_t>(block_)); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    const std::uint8_t* data() const { return begin(); }
    const_iterator begin() const { return reinterpret_cast<const std::uint8_t*>(view().data()); }
    const_iterator end() const { return begin() + size(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    std::uint8_t back() const { return end()[-1]; }
    void clear() { *this = CompactText(); }
    // Growing at the end, a byte or a run at a time: for the JSON library's
    // readers of binary formats, which are compiled in but never run here.
    void push_back(std::uint8_t byte) { append(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
    void insert(const_iterator at, const_iterator first, const_iterator last) {
        assert(at == end());
        (void)at;
        append(std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(last - first)));
    }
    friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) {
        return a.view() <=> b.view();
    }

    // The allocation as one word, its two lowest bits clear (0 for the empty
    // text that holds nothing), handed over to the caller; this is left empty.
    std::uintptr_t release() { return reinterpret_cast<std::uintptr_t>(std::exchange(block_, nullptr)); }
    // Takes back a word release() gave.
    static CompactText adopt(std::uintptr_t word) {
        CompactText out;
        out.block_ = reinterpret_cast<void*>(word);
        return out;
    }
    // The text of a word release() gave, still held by the caller.
    static std::string_view view_of(std::uintptr_t word) {
        if (word == 0) return {};
        const auto* block = reinterpret_cast<const unsigned char*>(word);
        if (block[0] != kLong) return {reinterpret_cast<const char*>(block + 1), block[0]};
        std::uint32_t size;
        std::memcpy(&size, block + 1, sizeof size);
        return {reinterpret_cast<const char*>(block + 1 + sizeof size), size};
    }

private:
    void append(std::string_view more) {
        std::string joined(view());
        joined += more;
        *this = CompactText(joined);
    }

    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 4, "a text's word keeps two bits clear");

    // A first byte of the length that says four bytes of it follow.
    static constexpr unsigned char kLong = 0xFF;

    // The length (one byte, or kLong and four bytes from kLong bytes on), then
    // the text: most texts are short, and a byte more rarely moves one into a
    // larger block of the allocator's.
    void* block_ = nullptr;
};

}  // namespace qarv::server::compact_text
