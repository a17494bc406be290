/*
 * Keeps the panel's offset within its content and on the highlighted row, then turns content lines
 * into the screen rows that mouse handling looks up.
 */
#include "question_app/scroll.hpp"

#include <algorithm>

namespace qarv::question_app::scroll {

namespace {

// Adds in 32 bits and caps at 65535, so a sum cannot wrap to a small row.
std::uint16_t sat_add(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(a + b, 65535)); }

}  // namespace

std::uint16_t reconcile_scroll(Viewport& viewport, std::size_t selected, const OptionRows& rows,
                               std::uint16_t visible, std::uint16_t content_lines) {
    const std::uint16_t largest = content_lines > visible ? static_cast<std::uint16_t>(content_lines - visible) : 0;
    std::uint16_t o = std::min(viewport.offset, largest);
    if (visible != 0 && !viewport.detached) {
        std::optional<std::uint16_t> first;
        std::uint16_t last = 0;
        // A row may cover several lines; first and last span it, provided its lines are listed in
        // ascending order.
        for (const auto& [line, index] : rows) {
            if (index != selected) continue;
            if (!first) first = line;
            last = line;
        }
        if (first) {
            if (*first < o) {
                o = *first;
            } else if (last >= sat_add(o, visible)) {
                const std::uint32_t bottom = std::uint32_t{last} + 1;
                const auto aligned = static_cast<std::uint16_t>(bottom > visible ? bottom - visible : 0);
                o = std::min(*first, aligned);
            }
        }
    }
    o = std::min(o, largest);
    viewport.offset = o;
    return o;
}

OptionRows visible_option_rows(const OptionRows& rows, std::uint16_t offset, std::uint16_t visible,
                               std::uint16_t panel_top) {
    OptionRows out;
    const std::uint16_t end = sat_add(offset, visible);
    const std::uint16_t top = sat_add(panel_top, 1);
    for (const auto& [line, index] : rows) {
        if (line < offset || line >= end) continue;
        out.emplace_back(sat_add(top, static_cast<std::uint32_t>(line - offset)), index);
    }
    return out;
}

}  // namespace qarv::question_app::scroll
