// The terminal window's title and bell. Changes are only recorded here; the
// title is written after a drawn frame.
//
//   notifier.set_default_title(title)          // the session title as the title's base
//   notifier.notify(Attention::TaskComplete, now)
//   notifier.set_focus(false); notifier.invalidate_title();
//   terminal_notifier::flush(notifier);         // after a drawn frame: BEL and OSC 0, only when pending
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
    // set_running(true) exactly while the turn status is busy.
    void restore_running(bool busy) { set_running(busy); }
    // The window gained or lost the focus; gaining it clears the attention mark.
    void set_focus(bool focused_now);
    // The terminal's title was lost (a suspend): write it again at the next flush.
    void invalidate_title() { title_dirty = true; }
    // White space (and U+001C to U+001F) trimmed; an empty title gives "Qarv".
    void set_default_title(std::string_view title);
    void configure(bool enabled_now, bool tab_status_now);
    // Marks the tab and, while notifications are on and the window is not
    // focused, asks for attention: the bell rings at most once a second.
    void notify(Attention kind, Instant now);
    void action_required() { notify(Attention::ActionRequired, std::chrono::steady_clock::now()); }
    // The title to write: "{base} - Action Required" / "{base} - Task Complete"
    // while unfocused with attention, else ">> {base}" / "? {base}" with the tab
    // status on, else the base; control characters removed.
    std::string title() const;
};

// The bytes a flush writes and clears: BEL for a pending bell, then
// ESC "]0;" title BEL for a pending title; empty when nothing is pending.
std::string take_pending(TerminalNotifier& notifier);
// Writes what is pending (through osc_out, so between frames); write errors are ignored.
void flush(TerminalNotifier& notifier);

// Reads "/runtime/config/enableNotifications" and
// "/runtime/config/experimentalEnableTabStatus" (true unless a JSON false).
void configure(app::App& app, const server::json::Json& runtime);

// The title a "session/updated" patch sets: the newest "/title" operation, when
// it adds or replaces a string; none for a removal or no such operation.
std::optional<std::string> updated_title(const server::json::Json& params);

}  // namespace qarv::terminal_notifier
