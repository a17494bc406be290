#include "utils/scroll.hpp"

#include <algorithm>
#include <cmath>

namespace qarv::utils::scroll {

std::uint16_t ease_scroll(std::uint16_t current, std::uint16_t target) {
    if (current == target) return current;
    const unsigned distance = current < target ? target - current : current - target;
    const float raw = std::round(static_cast<float>(distance) * 0.3F);
    const unsigned step = std::clamp(static_cast<unsigned>(raw), 1U, distance);
    return static_cast<std::uint16_t>(current < target ? current + step : current - step);
}

}  // namespace qarv::utils::scroll
