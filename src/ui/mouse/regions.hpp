// The mouse regions of the last drawn frame: every drawer registers the areas
// that take mouse events under the code of the screen part that owns them;
// the router and the pointer shape hit-test them between frames.
//
//   Regions r;  r.clear();
//   r.register_region(area, MouseTarget::Transcript);     // later ones lie on top
//   r.store_scrollbar(MouseTarget::Transcript, bar, total, viewport, position);
//   r.target_at(col, row);  r.scrollbar_at(col, row);  r.topmost(col, row);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tui/layout.hpp"
#include "ui/scrollbar/state.hpp"

namespace qarv::ui::mouse {

enum class MouseTarget : std::uint8_t {
    Background = 0,
    Transcript = 1,
    Toast = 2,
    Composer = 3,
    Completion = 4,
    Approval = 5,
    Question = 6,
    LoadingRow = 7,
    ThemePicker = 8,
    ModelPicker = 9,
    LogLevelPicker = 10,
    ResumePicker = 11,
    ProjectPicker = 12,
    Rewind = 13,
    McpBrowser = 14,
    McpOauth = 15,
    ConnectorAuth = 16,
    Settings = 17,
    SettingEditor = 18,
    TrustFolders = 19,
    BottomBar = 20,
    TodoRow = 21,
    TodoSidebar = 22,
    WizardThemes = 23,
    WizardThemeArea = 24,
    WizardPanel = 25,
    WizardFields = 26,
    SubagentList = 27,
};
inline constexpr std::uint8_t kTargetCount = 28;

struct MouseRegion {
    std::optional<ui::scrollbar::state::State> scrollbar;  // absent for plain areas
    tui::Rect rect;
    MouseTarget target = MouseTarget::Background;
};

// x <= column < x + width and y <= row < y + height, the sums saturating at 65535.
bool area_contains(const tui::Rect& area, std::uint16_t column, std::uint16_t row);

class Regions {
public:
    void clear() { list_.clear(); }
    // Adds a plain area; one with zero width or height is not added.
    void register_region(tui::Rect area, MouseTarget target);
    // Stores a drawn bar's state into the last region of `target` without
    // touching its hit area; without such a region one is added whose area is
    // the bar itself.
    void store_scrollbar(MouseTarget target, tui::Rect bar, std::uint64_t total, std::uint64_t viewport,
                         std::uint64_t position);

    // The last registered region containing the cell.
    const MouseRegion* topmost(std::uint16_t column, std::uint16_t row) const;
    std::optional<MouseTarget> target_at(std::uint16_t column, std::uint16_t row) const;
    // The topmost region at the cell has a bar whose area holds the cell.
    bool scrollbar_at(std::uint16_t column, std::uint16_t row) const;
    // The last registered region of `target`.
    const MouseRegion* last_of(MouseTarget target) const;

    const std::vector<MouseRegion>& list() const { return list_; }

private:
    std::vector<MouseRegion> list_;
};

}  // namespace qarv::ui::mouse
