// A fast, non-cryptographic hash of bytes (16 at a step), for keys that are
// long texts: a code block, the kept start of a growing message. A seed
// chains it: the hash of a text cut into pieces is each piece hashed with the
// hash before it as the seed.
//
//   std::uint64_t h = hash::bytes(text);
//   std::uint64_t chained = hash::bytes(second, hash::bytes(first));
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qarv::hash {
namespace detail {

// Folds a 128-bit product: a fast mix of two words.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

inline std::uint64_t word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace detail

inline std::uint64_t bytes(std::string_view s, std::uint64_t seed = 0) {
    constexpr std::uint64_t k0 = 0xa0761d6478bd642fULL;
    constexpr std::uint64_t k1 = 0xe7037ed1a0b428dbULL;
    std::uint64_t h = seed ^ detail::mix(s.size() ^ k0, k1);
    const char* p = s.data();
    std::size_t n = s.size();
    if (n >= 64) {
        // Two independent lanes, joined after.
        std::uint64_t g = h ^ k1;
        for (; n >= 32; p += 32, n -= 32) {
            h = detail::mix(detail::word(p) ^ k0 ^ h, detail::word(p + 8) ^ k1);
            g = detail::mix(detail::word(p + 16) ^ k0 ^ g, detail::word(p + 24) ^ k1);
        }
        h = detail::mix(h ^ k0, g ^ k1);
    }
    for (; n >= 16; p += 16, n -= 16) h = detail::mix(detail::word(p) ^ k0 ^ h, detail::word(p + 8) ^ k1);
    if (n >= 8) {
        h = detail::mix(detail::word(p) ^ k0 ^ h, detail::word(p + n - 8) ^ k1);
    } else if (n > 0) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        h = detail::mix(tail ^ k0 ^ h, n ^ k1);
    }
    return detail::mix(h ^ k0, h ^ k1);
}

}  // namespace qarv::hash
