#include "event_loop/suspend.hpp"

#include <csignal>

#include "common/error.hpp"
#include "mouse/pointer.hpp"

namespace qarv::event_loop::suspend {

void suspend_once(app::App& app, tui::Terminal& terminal, terminal::TerminalGuard& guard) {
    guard.suspend();
    pointer::reset_to_default(app);  // the restore wrote the default shape
    ::raise(SIGTSTP);
    if (std::error_code ec = guard.resume()) throw Error("resume terminal", ec.message());
    terminal.clear();
}

}  // namespace qarv::event_loop::suspend
