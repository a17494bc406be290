#include "config/config_mouse.hpp"

#include <algorithm>

#include "config/config_layout.hpp"

namespace qarv::config_mouse {

namespace {

// Rows before the first setting of a section: its title, a spacer, the header.
constexpr std::size_t kSectionHead = 3;
// Rows between the last popular setting and the first other one: two spacers
// and the next section's head.
constexpr std::size_t kSectionGap = 2 + kSectionHead;

}  // namespace

std::optional<std::size_t> row_at(const config::ConfigScreen& screen, std::uint16_t column, std::uint16_t row) {
    const tui::Rect list = config_layout::geometry(screen.area).list;
    if (column < screen.area.x || row < list.y || row >= list.y + list.height) return std::nullopt;
    const std::size_t r = static_cast<std::size_t>(row - list.y) + screen.scroll;
    const auto shown = config::filtered(screen);
    if (config::is_flat(screen, shown.size())) {
        if (r < shown.size()) return r;
        return std::nullopt;
    }
    const auto popular = static_cast<std::size_t>(
        std::count_if(shown.begin(), shown.end(), [](const config::ConfigField* f) { return f->popular; }));
    const std::size_t others = shown.size() - popular;
    if (popular == 0) {
        if (r >= kSectionHead && r < kSectionHead + others) return r - kSectionHead;
        return std::nullopt;
    }
    if (r >= kSectionHead && r < kSectionHead + popular) return r - kSectionHead;
    const std::size_t first_other = kSectionHead + popular + kSectionGap;
    if (r >= first_other && r < first_other + others) return r - (kSectionHead + kSectionGap);
    return std::nullopt;
}

}  // namespace qarv::config_mouse
