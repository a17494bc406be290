// The settings list's pointer lookup: the inverse of its drawing, from a
// screen row to the setting drawn there, with the last frame's area and scroll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "config/config.hpp"

namespace qarv::config_mouse {

// The index in the filtered list of the setting drawn at the cell; none over
// titles, spacers, headers and outside the list.
std::optional<std::size_t> row_at(const config::ConfigScreen& screen, std::uint16_t column, std::uint16_t row);

}  // namespace qarv::config_mouse
