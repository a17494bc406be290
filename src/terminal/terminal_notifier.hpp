// The terminal window's title and bell. Changes are only recorded here; the
// title is written after a drawn frame.
//
//   notifier.set_default_title(title)          // the session title as the title's base
//   notifier.notify(Attention::TaskComplete, now)
//   terminal_notifier::configure(app, runtime) // "enableNotifications", "experimentalEnableTabStatus"
//   auto title = terminal_notifier::updated_title(params);   // a "session/updated" title change
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::terminal_notifier {

using Instant = std::chrono::steady_clock::time_point;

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
    // White space (and U+001C to U+001F) trimmed; an empty title gives "Qarv".
    void set_default_title(std::string_view title);
    void configure(bool enabled_now, bool tab_status_now);
    // Marks the tab and, while notifications are on and the window is not
    // focused, asks for attention: the bell rings at most once a second.
    void notify(Attention kind, Instant now);
    void action_required() { notify(Attention::ActionRequired, std::chrono::steady_clock::now()); }
};

// Reads "/runtime/config/enableNotifications" and
// "/runtime/config/experimentalEnableTabStatus" (true unless a JSON false).
void configure(app::App& app, const server::json::Json& runtime);

// The title a "session/updated" patch sets: the newest "/title" operation, when
// it adds or replaces a string; none for a removal or no such operation.
std::optional<std::string> updated_title(const server::json::Json& params);

}  // namespace qarv::terminal_notifier
