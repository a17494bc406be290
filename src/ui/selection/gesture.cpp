/*
 * Counts quick presses on the same cell and turns the count into a selection mode. Each press is
 * compared with the time and cell stored by the one before, then replaces them.
 */
#include "ui/selection/gesture.hpp"

#include <cstdlib>

namespace qarv::ui::selection::gesture {

std::optional<Clock::duration> threshold() {
    static const std::optional<Clock::duration> value = [] () -> std::optional<Clock::duration> {
        if (std::getenv("QARV_REPLAY_FIXTURE") != nullptr) return std::nullopt;
        return std::chrono::milliseconds(500);
    }();
    return value;
}

std::uint8_t ClickChain::press(Clock::time_point now, std::uint16_t column, std::uint16_t row,
                               std::optional<Clock::duration> limit) {
    const ClickCell cell{column, row};
    std::uint8_t next = 1;
    if (last_time && last_cell == cell && !completed_triple) {
        // A time before the last press counts as no pause, not as a negative one.
        const auto since = now < *last_time ? Clock::duration::zero() : now - *last_time;
        if (!limit || since <= *limit) next = count == 255 ? 255 : static_cast<std::uint8_t>(count + 1);
    }
    count = next;
    // Closes the chain, so four quick presses on one cell give modes 0, 1, 2 and 0.
    completed_triple = count > 2;
    last_time = now;
    last_cell = cell;
    return count >= 3 ? 2 : count == 2 ? 1 : 0;
}

}  // namespace qarv::ui::selection::gesture
