// The small xorshift generator behind the spinner and the mascot.
#pragma once

#include <cstdint>

namespace qarv::ui::rng {

// x ^= x << 13; x ^= x >> 7; x ^= x << 17; returns the new x.
std::uint64_t next(std::uint64_t& state);
// A double in [0, 1): the next value shifted right by 11 bits, times 2^-53.
double random(std::uint64_t& state);
// low + random * (high - low).
double uniform(std::uint64_t& state, double low, double high);
// Wall-clock nanoseconds since the Unix epoch (wrapping) with the lowest bit
// set, or 0x9e3779b97f4a7c15 when the clock is before the epoch.
std::uint64_t clock_seed();

}  // namespace qarv::ui::rng
