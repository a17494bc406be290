// Ctrl+Z: hand the terminal back to the shell, stop the process group, and
// take the terminal over again when the shell continues it.
//
//   suspend::suspend_once(app, terminal, guard);   // at the top of a loop turn
#pragma once

#include <functional>
#include <string_view>

#include "terminal/terminal.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::event_loop::suspend {

inline constexpr std::string_view kSuspendLine =
    "Zorvane Qarv has been suspended. Run fg to bring Zorvane Qarv back.\n";
inline constexpr std::string_view kSuspendFailed = "Could not suspend the terminal; staying in the foreground.";

// Stops the process; 0 once it was continued, -1 when the stop signal could not be sent.
using StopFn = std::function<int()>;
// SIGTSTP to the whole process group (the app-server child runs in a group of its own).
int stop_process_group();

// Restores the terminal, prints the suspend line, stops the process group and,
// once continued, re-enters the terminal modes, marks the window title for
// rewriting, clears the screen so the next frame is drawn whole, and draws a
// frame at once. When the stop failed a notice says so in the transcript and
// the session goes on. Throws qarv::Error ("resume terminal") when the modes
// cannot be entered again, and what drawing throws.
void suspend_once(app::App& app, tui::Terminal& terminal, terminal::TerminalGuard& guard,
                  const StopFn& stop = stop_process_group);

}  // namespace qarv::event_loop::suspend
