// The pulse glyph of running entries: "■" for ticks 0 to 5 and "□" for 6 to 9 of
// every ten animation ticks.
#pragma once

#include <cstdint>
#include <string_view>

namespace qarv::ui::pulse {

constexpr std::string_view glyph(std::uint64_t tick) { return tick % 10 <= 5 ? "■" : "□"; }

}  // namespace qarv::ui::pulse
