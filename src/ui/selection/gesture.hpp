// Counting single, double and triple clicks on one cell.
//
//   ClickChain chain;
//   std::uint8_t mode = chain.press(now, column, row);   // 0 character, 1 word, 2 line
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qarv::ui::selection::gesture {

using Clock = std::chrono::steady_clock;

// The longest pause between two presses of one chain: 500 ms, unlimited
// (nothing) in replay runs. Read once per process.
std::optional<Clock::duration> threshold();

struct ClickCell {
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    bool operator==(const ClickCell&) const = default;
};

struct ClickChain {
    std::optional<Clock::time_point> last_time;
    std::optional<ClickCell> last_cell;
    bool completed_triple = false;
    std::uint8_t count = 0;

    // The mode of this press: 2 from the third press of a chain on, 1 for the
    // second, else 0. A fourth quick press starts a new chain.
    std::uint8_t press(Clock::time_point now, std::uint16_t column, std::uint16_t row,
                       std::optional<Clock::duration> limit = threshold());
    void reset() { *this = ClickChain{}; }
};

}  // namespace qarv::ui::selection::gesture
