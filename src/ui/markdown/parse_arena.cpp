#include "ui/markdown/parse_arena.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QARV_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARV_ARENA_ASAN 1
#endif
#endif
#ifdef QARV_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qarv::ui::markdown::parse_arena {

namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kHeader = 16;           // a piece's size and owner, kept in front of it
// Blocks stay below the heap's threshold for mapping memory of their own, so
// the heap hands the same pages back from parse to parse.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kOwnAllocation = 16 * 1024;  // larger pieces get a heap block of their own
constexpr std::size_t kLargestReused = 1024;       // given-back pieces up to this size are used again

#ifdef QARV_ARENA_ASAN
// Under the address sanitizer every piece is followed by a poisoned zone and
// the bytes past its size are poisoned, so the parser's overruns are caught
// as they would be in its own heap blocks.
constexpr std::size_t kRedZone = 16;
void mark(char* payload, std::size_t used, std::size_t rounded) {
    ASAN_UNPOISON_MEMORY_REGION(payload, used);
    ASAN_POISON_MEMORY_REGION(payload + used, rounded + kRedZone - used);
}
void poison(char* payload, std::size_t rounded) { ASAN_POISON_MEMORY_REGION(payload, rounded + kRedZone); }
// A new piece's header may lie where an earlier piece of the block was poisoned.
void unpoison_header(char* header) { ASAN_UNPOISON_MEMORY_REGION(header, kHeader); }
#else
constexpr std::size_t kRedZone = 0;
void mark(char*, std::size_t, std::size_t) {}
void poison(char*, std::size_t) {}
void unpoison_header(char*) {}
#endif

struct Header {
    std::size_t size;  // bytes asked for
    std::size_t own;   // 0 for a piece of a block, else 1 + its index among the own allocations
};
static_assert(sizeof(Header) <= kHeader);

// The parser has no way to report a failed allocation; like its own
// allocator, running out of memory ends the process.
[[noreturn]] void out_of_memory() { std::abort(); }

Header* header_of(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader); }

}  // namespace

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (char* b : blocks_) std::free(b);
        for (void* b : own_) std::free(b);
    }

    void* allocate(std::size_t n, bool zero) {
        if (n > SIZE_MAX / 2) out_of_memory();
        const std::size_t rounded = (n + kAlign - 1) & ~(kAlign - 1);
        if (rounded >= kOwnAllocation) {
            void* block = zero ? std::calloc(1, kHeader + rounded) : std::malloc(kHeader + rounded);
            if (!block) out_of_memory();
            own_.push_back(block);
            auto* h = static_cast<Header*>(block);
            *h = Header{n, own_.size()};
            return static_cast<char*>(block) + kHeader;
        }
        if (rounded <= kLargestReused) {
            // A piece given back earlier with room for this one is used again.
            auto& list = free_[rounded / kAlign];
            if (!list.empty()) {
                char* piece = list.back();
                list.pop_back();
                reinterpret_cast<Header*>(piece)->size = n;
                char* p = piece + kHeader;
                mark(p, n, rounded);
                if (zero) std::memset(p, 0, n);
                return p;
            }
        }
        if (static_cast<std::size_t>(end_ - cur_) < kHeader + rounded + kRedZone) start_block();
        unpoison_header(cur_);
        auto* h = reinterpret_cast<Header*>(cur_);
        *h = Header{n, 0};
        last_ = cur_;
        cur_ += kHeader + rounded + kRedZone;
        char* p = last_ + kHeader;
        mark(p, n, rounded);
        if (zero) std::memset(p, 0, n);
        return p;
    }

    void* reallocate(void* p, std::size_t n) {
        if (!p) return allocate(n, false);
        Header* h = header_of(p);
        if (h->own != 0) {
            if (n > SIZE_MAX / 2) out_of_memory();
            const std::size_t index = h->own - 1;
            void* block = std::realloc(own_[index], kHeader + n);
            if (!block) out_of_memory();
            own_[index] = block;
            static_cast<Header*>(block)->size = n;
            return static_cast<char*>(block) + kHeader;
        }
        const std::size_t rounded_old = (h->size + kAlign - 1) & ~(kAlign - 1);
        if (n <= rounded_old) {
            h->size = n;
            mark(static_cast<char*>(p), n, rounded_old);
            return p;
        }
        if (reinterpret_cast<char*>(h) == last_ && n < kOwnAllocation) {
            // The newest piece grows in place while its block has room.
            const std::size_t rounded = (n + kAlign - 1) & ~(kAlign - 1);
            if (static_cast<std::size_t>(end_ - last_) >= kHeader + rounded + kRedZone) {
                cur_ = last_ + kHeader + rounded + kRedZone;
                h->size = n;
                mark(static_cast<char*>(p), n, rounded);
                return p;
            }
        }
        void* q = allocate(n, false);
        std::memcpy(q, p, h->size);
        release(p);
        return q;
    }

    void release(void* p) {
        if (!p) return;
        Header* h = header_of(p);
        if (h->own != 0) {
            const std::size_t index = h->own - 1;  // the header goes with the block
            std::free(own_[index]);
            own_[index] = nullptr;
            return;
        }
        // The newest piece goes back to its block; a small other one is kept
        // for a later piece of its size; the rest wait for the arena's end.
        const std::size_t rounded = (h->size + kAlign - 1) & ~(kAlign - 1);
        poison(static_cast<char*>(p), rounded);
        if (reinterpret_cast<char*>(h) == last_) {
            cur_ = last_;
            last_ = nullptr;
            return;
        }
        if (rounded <= kLargestReused) free_[rounded / kAlign].push_back(reinterpret_cast<char*>(h));
    }

private:
    void start_block() {
        const std::size_t size = kBlock;
        auto* block = static_cast<char*>(std::malloc(size));
        if (!block) out_of_memory();
        blocks_.push_back(block);
        cur_ = block;
        end_ = block + size;
        last_ = nullptr;
    }

    char* cur_ = nullptr;
    char* end_ = nullptr;
    char* last_ = nullptr;  // header of the newest piece of the current block
    std::array<std::vector<char*>, kLargestReused / kAlign + 1> free_;  // given-back pieces by rounded size
    std::vector<char*> blocks_;
    std::vector<void*> own_;
};

namespace {

thread_local Arena* active = nullptr;

Arena& current() {
    // Parser memory outside a scope would outlive its arena.
    if (!active) std::abort();
    return *active;
}

void* arena_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / 2 / size) out_of_memory();
    return current().allocate(count * size, true);
}
void* arena_realloc(void* p, std::size_t n) { return current().reallocate(p, n); }
void arena_free(void* p) { current().release(p); }

cmark_mem kAllocator{arena_calloc, arena_realloc, arena_free};

}  // namespace

Scope::Scope() : arena_(std::make_unique<Arena>()), previous_(active) { active = arena_.get(); }

Scope::~Scope() { active = previous_; }

cmark_mem* allocator() { return &kAllocator; }

}  // namespace qarv::ui::markdown::parse_arena
