// JSON held as its compact text (what json::write_compact writes), one word
// wide: the text in one allocation of its exact size behind its length.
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
        const auto size = static_cast<std::uint32_t>(text.size());
        char* block = static_cast<char*>(::operator new(sizeof size + text.size()));
        std::memcpy(block, &size, sizeof size);
        text.copy(block + sizeof size, text.size());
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
        const char* block = reinterpret_cast<const char*>(word);
        std::uint32_t size;
        std::memcpy(&size, block, sizeof size);
        return {block + sizeof size, size};
    }

private:
    void append(std::string_view more) {
        std::string joined(view());
        joined += more;
        *this = CompactText(joined);
    }

    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 4, "a text's word keeps two bits clear");

    // The length (4 bytes), then the text.
    void* block_ = nullptr;
};

}  // namespace qarv::server::compact_text
