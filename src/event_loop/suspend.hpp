// Ctrl+Z: hand the terminal back to the shell, stop the process, and take the
// terminal over again when the shell continues it.
#pragma once

#include "terminal/terminal.hpp"
#include "tui/diff_terminal.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::event_loop::suspend {

// Restores the terminal, stops this process with SIGTSTP and, once it is
// continued, re-enters the terminal modes and clears the screen so that the
// next frame is drawn whole. Throws qarv::Error ("resume terminal") when the
// modes cannot be entered again.
void suspend_once(app::App& app, tui::Terminal& terminal, terminal::TerminalGuard& guard);

}  // namespace qarv::event_loop::suspend
