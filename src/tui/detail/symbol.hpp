// The text of one cell, for `Cell` (tui/buffer.hpp): a small string that keeps
// up to 15 bytes inline and a longer grapheme cluster on the heap. Unused inline
// bytes are zero, so two inline symbols are equal exactly when their bytes are.
// Copying, resetting and comparing inline symbols (the common case) move the 16
// bytes whole; only a heap symbol takes the slow path.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qarv::tui::detail {

class Symbol {
public:
    Symbol() noexcept { store_blank(); }
    Symbol(const Symbol& o) {
        if (o.on_heap()) {
            point_to(new std::string(*o.heap()));
        } else {
            raw_copy(o);
        }
    }
    Symbol(Symbol&& o) noexcept {
        raw_copy(o);
        o.raw_clear();
    }
    Symbol& operator=(const Symbol& o) {
        if (!on_heap() && !o.on_heap()) {
            raw_copy(o);
        } else if (this != &o) {
            assign(o.view());
        }
        return *this;
    }
    Symbol& operator=(Symbol&& o) noexcept {
        if (this != &o) {
            release();
            raw_copy(o);
            o.raw_clear();
        }
        return *this;
    }
    ~Symbol() { release(); }

    std::string_view view() const {
        return on_heap() ? std::string_view(*heap()) : std::string_view(buf_, n_);
    }
    bool empty() const { return n_ == 0; }
    // A long cluster, kept on the heap: cells holding none may be copied and
    // overwritten as plain bytes.
    bool on_heap() const { return n_ == kHeap; }
    // The same as assign(" "), without the general path.
    void set_blank() {
        release();
        store_blank();
    }
    void assign(std::string_view s) {
        if (s.size() <= kInline) {
            // Copied out first: `s` may be this symbol's own heap text.
            char bytes[kInline] = {};
            if (!s.empty()) std::memcpy(bytes, s.data(), s.size());
            release();
            std::memcpy(buf_, bytes, sizeof buf_);
            n_ = static_cast<std::uint8_t>(s.size());
        } else if (on_heap()) {
            heap()->assign(s);
        } else {
            point_to(new std::string(s));
        }
    }
    // One byte, the common case of text painting.
    void assign_byte(char c) {
        release();
        std::memset(buf_, 0, sizeof buf_);
        buf_[0] = c;
        n_ = 1;
    }
    bool operator==(const Symbol& o) const {
        if (on_heap() && o.on_heap()) return *heap() == *o.heap();
        return n_ == o.n_ && std::memcmp(buf_, o.buf_, sizeof buf_) == 0;
    }

private:
    static constexpr std::uint8_t kInline = 15;
    static constexpr std::uint8_t kHeap = 255;

    std::string* heap() const {
        std::string* p;
        std::memcpy(&p, buf_, sizeof p);
        return p;
    }
    void point_to(std::string* p) {
        std::memset(buf_, 0, sizeof buf_);
        std::memcpy(buf_, &p, sizeof p);
        n_ = kHeap;
    }
    void release() {
        if (on_heap()) {
            delete heap();
            raw_clear();
        }
    }
    // The 16 bytes as they are: for inline symbols, or to move a heap pointer.
    void raw_copy(const Symbol& o) { std::memcpy(static_cast<void*>(this), static_cast<const void*>(&o), sizeof *this); }
    void raw_clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    void store_blank() {
        static constexpr char kBlank[kInline] = {' '};
        std::memcpy(buf_, kBlank, sizeof buf_);
        n_ = 1;
    }

    char buf_[kInline];
    std::uint8_t n_;
};

static_assert(sizeof(Symbol) == 16);

}  // namespace qarv::tui::detail
