#include "setup/rounds.hpp"

#include <cstdio>

#include "event_loop/helpers.hpp"
#include "observability/log.hpp"
#include "entry/session_exit.hpp"
#include "setup/onboarding.hpp"

namespace qarv::setup::rounds {

using event_loop::EventLoop;
using event_loop::LoopExit;

bool OnboardingGuard::repeats(const std::string& identity) {
    const bool same = last_ && *last_ == identity;
    last_ = identity;
    return same;
}

std::unique_ptr<EventLoop> paint_relaunch(std::unique_ptr<EventLoop> loop, startup::launch::StartupRecorder& recorder) {
    loop->draw_frame();
    recorder.record("first_draw");
    startup::launch::mark_first_draw();
    return loop;
}

std::string guard_message(const MissingKeyReport& report) {
    std::string text = "Setup finished, but the API key for provider \"" + report.provider + "\" is still missing. ";
    if (report.env_key && !report.env_key->empty()) {
        text += "Set " + *report.env_key + " in your environment and start qarv again.";
    } else {
        text += "Run qarv --setup to configure it.";
    }
    return text;
}

namespace {

// Leaves the full screen for good: the guard restores the modes, then the
// cursor is shown.
void restore_terminal(EventLoop& loop) {
    if (loop.guard) loop.guard->suspend();
    if (loop.terminal) terminal::release(loop.terminal->io());
}

}  // namespace

int guard_exit(std::unique_ptr<EventLoop> loop, const MissingKeyReport& report, const exit::HistoryFlush& history,
               const startup::launch::StartupRecorder& recorder) {
    restore_terminal(*loop);
    session_exit::print_error(guard_message(report));
    exit::exit_flushes(history, recorder);
    if (loop->child) loop->child->kill_tree();
    return 1;
}

asio::awaitable<RoundsResult> run_rounds(std::unique_ptr<EventLoop> loop, std::vector<startup::StartupEvent> buffered,
                                         const exit::HistoryFlush& history,
                                         startup::launch::StartupRecorder& recorder) {
    OnboardingGuard guard;
    std::optional<MissingKeyReport> pending;

    if (!buffered.empty()) {
        auto outcome = loop->replay_startup(std::move(buffered), recorder);
        if (auto* failed = std::get_if<event_loop::ReplayOutcome::Failed>(&outcome.kind)) {
            std::rethrow_exception(failed->error);
        }
        if (auto* missing = std::get_if<event_loop::ReplayOutcome::MissingKey>(&outcome.kind)) {
            pending = MissingKeyReport{missing->provider, missing->env_key};
        }
        // A quit asked for by a start-up event is handled by the loop's first
        // turn: the steady part sees the same state and ends at once.
    }

    for (;;) {
        if (pending) {
            MissingKeyReport report = std::move(*pending);
            pending.reset();
            if (guard.repeats(report.provider)) {
                co_return RoundsResult{RoundsResult::Exit{guard_exit(std::move(loop), report, history, recorder)}};
            }
            OnboardingResult round = co_await onboarding_round(std::move(loop), report);
            if (auto* exit_status = std::get_if<OnboardingResult::Exit>(&round.kind)) {
                exit::exit_flushes(history, recorder);
                co_return RoundsResult{RoundsResult::Exit{exit_status->status == 0 ? 0 : 1}};
            }
            loop = paint_relaunch(std::move(std::get<OnboardingResult::Relaunch>(round.kind).loop), recorder);
        }
        LoopExit exit = co_await EventLoop::run(std::move(loop));
        if (auto* finished = std::get_if<LoopExit::Finished>(&exit.kind)) {
            co_return RoundsResult{RoundsResult::Finished{std::move(*finished)}};
        }
        auto& onboard = std::get<LoopExit::Onboard>(exit.kind);
        loop = std::move(onboard.loop);
        pending = MissingKeyReport{std::move(onboard.provider), std::move(onboard.env_key)};
    }
}

int setup_round(terminal::TerminalGuard& guard) {
    guard.suspend();
    session_exit::print_error("the setup wizard is not available in this build");
    return 1;
}

}  // namespace qarv::setup::rounds
