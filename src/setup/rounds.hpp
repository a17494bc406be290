// The rounds around the event loop: run it, and whenever start-up reports a
// missing credential, run an onboarding round and enter a fresh loop, until the
// same credential is reported missing twice in a row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "event_loop/event_loop.hpp"
#include "server/process.hpp"
#include "server/signal.hpp"
#include "setup/exit.hpp"
#include "startup/events.hpp"
#include "startup/launch.hpp"

namespace qarv::setup::rounds {

// What start-up reported when the app-server refused to start for want of a key.
struct MissingKeyReport {
    std::string provider;              // the identity the guard compares
    std::optional<std::string> env_key;  // the key's environment variable, when known
};

// Remembers the identity of the last onboarding round.
class OnboardingGuard {
public:
    // True when `identity` equals the one remembered; remembers `identity` either way.
    bool repeats(const std::string& identity);

private:
    std::optional<std::string> last_;
};

struct RoundsResult {
    // The loop ran its exit sequence.
    struct Finished {
        event_loop::LoopExit::Finished exit;
    };
    // An onboarding round or the guard ended the program; the flushes are done.
    struct Exit {
        int status = 0;
    };
    std::variant<Finished, Exit> kind;
};

// Runs the loop (after applying `buffered`) and the onboarding rounds around it.
// Throws what the replay of buffered events or an onboarding round throws.
asio::awaitable<RoundsResult> run_rounds(std::unique_ptr<event_loop::EventLoop> loop,
                                         std::vector<startup::StartupEvent> buffered,
                                         const exit::HistoryFlush& history,
                                         startup::launch::StartupRecorder& recorder);

// Draws the first frame of a (re)launched loop, records "first_draw" and marks
// the first-draw instant. A drawing failure is logged and otherwise ignored.
std::unique_ptr<event_loop::EventLoop> paint_relaunch(std::unique_ptr<event_loop::EventLoop> loop,
                                                      startup::launch::StartupRecorder& recorder);

// `--setup`: the wizard on a fresh app-server, then the end of the run: the
// status to exit with (0 completed or cancelled, 1 failed). A completed run
// prints its message and gives the child its grace; any other ending kills it.
// Throws when the wizard fails (drawing, or the app-server could not be spawned).
asio::awaitable<int> setup_round(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                 server::signal::ShutdownSignal& shutdown, const server::process::Launch& launch,
                                 startup::launch::StartupRecorder& recorder);

// The text of the guard's error line.
std::string guard_message(const MissingKeyReport& report);

// The same credential is missing again: restores the terminal, prints the
// guard's error line, flushes, kills the app-server's group; yields 1.
int guard_exit(std::unique_ptr<event_loop::EventLoop> loop, const MissingKeyReport& report,
               const exit::HistoryFlush& history, const startup::launch::StartupRecorder& recorder);

}  // namespace qarv::setup::rounds
