/*
 * Carries out one suspend and resume cycle, from giving up the terminal to redrawing it, with the
 * stop step passed in as a function.
 */
#include "event_loop/suspend.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fd_io.hpp"
#include "event_loop/app.hpp"
#include "event_loop/helpers.hpp"
#include "mouse/pointer.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"

namespace qarv::event_loop::suspend {

namespace {

// The write result is ignored, so a failed write does not prevent the suspend.
void print_line() { (void)fd_io::write_all(STDOUT_FILENO, kSuspendLine); }

}  // namespace

int stop_process_group() { return ::kill(0, SIGTSTP); }

void suspend_once(app::App& app, tui::Terminal& terminal, terminal::TerminalGuard& guard, const StopFn& stop) {
    guard.suspend();
    pointer::reset_to_default(app);  // the restore wrote the default shape
    print_line();
    const bool stopped = stop() == 0;
    // Runs even when the stop failed, since the guard has already given up the terminal modes.
    if (std::error_code ec = guard.resume()) throw Error("resume terminal", ec.message());
    app.notifier.invalidate_title();
    terminal.clear();
    if (!stopped) {
        // The transcript revision becomes part of the notice id.
        const std::string id = fmt::format("rs-suspend-failed-{}", app.view->transcript.revision());
        transcript::local::add_notice(app.view->transcript, id, kSuspendFailed);
    }
    helpers::draw_synchronized(terminal, app);
}

}  // namespace qarv::event_loop::suspend
