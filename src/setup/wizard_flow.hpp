// The wizard loop of one setup round: it borrows the event loop's terminal,
// input, shutdown signal and mascot, and runs the wizard until it ends.
//
//   auto close = co_await wizard_flow::run_wizard(terminal, app, input, shutdown, state, std::move(boot));
//
// One biased select per turn, in this order: the shutdown signal, the boot's
// answer, the typing tick (40 ms), the mascot tick (160 ms), terminal input,
// sign-in events, the moment the sign-in URL's help is due (4 s after the URL
// arrived), the frame tick (16 667 µs, only when something must be drawn).
// Key handling that needs the app-server runs its action to the end before
// the next turn, raced against the shutdown signal, which cancels.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "rt/channel.hpp"
#include "rt/pending.hpp"
#include "rt/select.hpp"
#include "server/signal.hpp"
#include "setup/round.hpp"
#include "setup/wizard_actions.hpp"
#include "setup/wizard/mod.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::setup::wizard_flow {

inline constexpr std::chrono::milliseconds kTypingPeriod{40};
inline constexpr std::chrono::microseconds kFramePeriod{16667};
inline constexpr std::chrono::milliseconds kMascotPeriod{160};
// How long after the sign-in URL arrived its help is shown, unasked.
inline constexpr std::chrono::seconds kUrlHelpDelay{4};

// What the loop needs besides its sources; tests replace them.
struct FlowDeps {
    const wizard_actions::ActionDeps* actions = &wizard_actions::default_action_deps();
    EnvLookup env = process_env();
    rt::NowFn now;  // empty: the steady clock
    std::function<void()> first_frame;  // called once the first frame is drawn (the start-up timings)
};

asio::awaitable<wizard_actions::Close> run_wizard(tui::Terminal& terminal, app::App& app,
                                                  rt::Receiver<tui::Event>& input,
                                                  server::signal::ShutdownSignal& shutdown,
                                                  wizard::OnboardingState& state, wizard::boot::Boot boot,
                                                  FlowDeps deps = {});

// One terminal event that is neither a mouse event nor a paste.
asio::awaitable<std::optional<wizard_actions::Close>> wizard_key(const tui::Event& event,
                                                                 wizard::OnboardingState& state,
                                                                 wizard_actions::SignInSlot& sign_in,
                                                                 server::process::Client* client,
                                                                 const wizard_actions::ActionDeps& deps);

// Draws one frame of the wizard as of `now` inside a synchronized update, then
// brings the pointer shape up to date and flushes the notifier. Throws what
// drawing throws.
void draw(tui::Terminal& terminal, app::App& app, wizard::OnboardingState& state,
          rt::Clock::time_point now = rt::Clock::now());

}  // namespace qarv::setup::wizard_flow
