// The update dialog: shown before the main screen when a newer release is
// cached, and by the console check. After it the result is printed and the
// update cache adjusted.
//
//   auto status = co_await show_update_prompt(state, /*record_dismissal=*/true);
//   if (status) exit(*status);     // else start-up goes on
//
// The dialog reads the terminal through the terminal-input task, so other tasks
// of the runtime (an early app-server's reader) keep running while it waits.
// SIGINT, SIGTERM and SIGHUP count as the quit key. The terminal is given back
// (raw mode off, main screen, cursor shown, empty title) on every way out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "rt/channel.hpp"
#include "rt/pending.hpp"
#include "tui/input.hpp"
#include "update_notifier/cache.hpp"
#include "update_notifier/tools.hpp"
#include "update_notifier/upgrade.hpp"
#include "update_prompt/state.hpp"
#include "update_prompt/view.hpp"

namespace qarv::update_prompt {

// What a result comes to: the cache record (through `repo`), the text for
// standard output and the exit status, if the process is to end. For a
// `terminal`, what the text quotes of the upgrade commands' output or of the
// release source is cleaned of control characters (console::outside_text).
struct Finish {
    std::string printed;
    std::optional<int> status;
};
Finish finish(const UpdatePromptState& state, const UpdatePromptResult& result, bool record_dismissal,
              update_notifier::cache::UpdateCacheRepository& repo, bool colour, bool terminal);
// finish for standard output, its text written there; the status.
std::optional<int> conclude(const UpdatePromptState& state, const UpdatePromptResult& result, bool record_dismissal,
                            update_notifier::cache::UpdateCacheRepository& repo);

using Outcomes = std::vector<update_notifier::update::UpdateCommandOutcome>;

// What the dialog runs against: the full screen, or a test's stand-ins.
struct DialogIo {
    // Draws one frame; drawing errors stay inside.
    std::function<void(const UpdatePromptState&, const view::PetitMewlo&)> draw;
    // The terminal's events; their end counts as a failed read.
    rt::Receiver<tui::Event>* events = nullptr;
    // Completes on SIGINT, SIGTERM or SIGHUP; none: no signal is watched.
    rt::Pending<void>* shutdown = nullptr;
    // The upgrade (update::do_update); true on the flag cancels it.
    std::function<asio::awaitable<Outcomes>(update_notifier::update::CancelFlag)> upgrade;
    // A replay run: idle markers after frames, F23/F24 pause and resume them.
    bool replay = false;
    std::function<void()> idle_marker;
};

// Choosing until a decision, then the upgrade when "Update now" was confirmed.
// A failed read while choosing gives Unavailable.
asio::awaitable<UpdatePromptResult> dialog_loop(UpdatePromptState state, DialogIo& io);
// Runs the upgrade with the mascot animating every 160 ms; the quit key, a
// failed read or a signal cancels it (and waits until it has stopped): Quit.
asio::awaitable<UpdatePromptResult> run_update(const UpdatePromptState& state, view::PetitMewlo& mascot,
                                               DialogIo& io);
// In a replay run, takes the terminal events that follow a decision for up to
// 50 ms (5 ms each, F24 ends it early); the result as it was.
asio::awaitable<UpdatePromptResult> finish_step(UpdatePromptResult result, DialogIo& io);

// Opens the full screen, runs the dialog on a copy of `state` and restores the
// terminal. Unavailable when standard output or the controlling terminal is
// not a terminal, or the full screen cannot be entered.
asio::awaitable<UpdatePromptResult> ask_update_prompt(
    UpdatePromptState state, update_notifier::tools::Settings settings = update_notifier::tools::Settings::from_process());

// ask_update_prompt, then finish with the real cache and standard output.
asio::awaitable<std::optional<int>> show_update_prompt(
    UpdatePromptState state, bool record_dismissal,
    update_notifier::tools::Settings settings = update_notifier::tools::Settings::from_process());

}  // namespace qarv::update_prompt
