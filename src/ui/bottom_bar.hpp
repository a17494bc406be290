// The bottom bar: where the session works (or the quit confirmation) on the
// left, how full the context window is on the right, and the mouse selection
// of its text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/env.hpp"
#include "tui/buffer.hpp"
#include "ui/mouse/regions.hpp"
#include "ui/selection/state.hpp"

namespace qarv::ui::bottom_bar {

// "999", "1k", "999k", "2.5M".
std::string format_token_count(std::uint64_t n);

struct QuitConfirmation {
    std::string key;  // "Ctrl+C" or "Ctrl+D"
    std::string message;
    std::chrono::steady_clock::time_point armed_at;
};

inline constexpr const char* kReplayCwd = "/test/workdir";
inline constexpr const char* kReplayPidLabel = " [PID 0]";

// What the bar reads of the application state.
struct BarView {
    std::optional<std::string> cwd;  // the session's working directory
    std::uint32_t pid = 0;
    std::optional<QuitConfirmation> quit;
    std::uint64_t context_tokens = 0;
    std::uint64_t context_window = 0;
    // A scripted replay runs: the fixed cwd and pid texts below, so recorded
    // screens do not depend on the machine.
    bool replaying = false;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// Copies a selected text (the notice's `copied`), called only with auto-copy on.
using CopyFn = std::function<void(const std::string&)>;

// Performs a copy requested when the mouse button was released.
void honor_pending_copy(std::optional<ui::selection::state::BarSelection>& selection, bool auto_copy, const CopyFn& copy);

// Draws the bar on the one-row `area`, registers it as a mouse region and
// paints (and reads back) the selection.
void draw(const BarView& view, std::optional<ui::selection::state::BarSelection>& selection, bool auto_copy, const CopyFn& copy,
          ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area, const EnvLookup& env = process_env());

}  // namespace qarv::ui::bottom_bar
