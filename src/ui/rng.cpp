/*
 * Produces pseudo-random numbers from a 64-bit state that the caller owns and that each draw
 * advances in place.
 */
#include "ui/rng.hpp"

#include <chrono>

namespace qarv::ui::rng {

// A zero state stays zero through the shifts and xors, so the sequence needs a non-zero start.
std::uint64_t next(std::uint64_t& state) {
    std::uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return x;
}

double random(std::uint64_t& state) {
    // The shift leaves 53 bits, which a double holds exactly, so the result cannot round up to 1.
    return static_cast<double>(next(state) >> 11) * (1.0 / 9007199254740992.0);
}

double uniform(std::uint64_t& state, double low, double high) { return low + random(state) * (high - low); }

std::uint64_t clock_seed() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (ns < 0) return 0x9e3779b97f4a7c15ULL;
    // The set bit rules out a zero seed.
    return static_cast<std::uint64_t>(ns) | 1u;
}

}  // namespace qarv::ui::rng
