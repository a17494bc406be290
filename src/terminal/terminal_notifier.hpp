// The terminal window's title and bell. Changes are only recorded here; the
// title is written after a drawn frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qarv::terminal_notifier {

enum class TabState : std::uint8_t { Idle = 0, Working = 1, Waiting = 2 };
enum class Attention : std::uint8_t { ActionRequired = 0, TaskComplete = 1, None = 2 };

struct TerminalNotifier {
    std::string default_title = "Qarv";
    std::optional<std::chrono::steady_clock::time_point> last_bell;
    bool focused = true;
    bool enabled = false;
    bool tab_status = false;
    bool bell_pending = false;
    bool title_dirty = true;
    TabState tab_state = TabState::Idle;
    Attention attention = Attention::None;

    // A turn runs (working mark) or not; the attention mark is cleared and the title rewritten.
    void set_running(bool running);
};

}  // namespace qarv::terminal_notifier
