/*
 * Holds the steps that setup rounds share: spawning an app-server with failure returned as a
 * value, signalling the end of a background boot, and running the wizard to a verdict.
 */
#include "setup/round.hpp"

#include "observability/log.hpp"
#include "setup/exit.hpp"
#include "setup/wizard_flow.hpp"

namespace qarv::setup::wizard::boot {

void SetupBoot::print_failure() const {
    if (std::holds_alternative<NotStarted>(kind)) {
        exit::print_setup_failed("the app-server did not start");
    } else if (std::holds_alternative<Unsupported>(kind)) {
        exit::print_setup_unavailable(kUnsupportedReason);
    } else if (const auto* failed = std::get_if<StatusFailed>(&kind)) {
        exit::print_setup_failed(failed->message);
    }
}

}  // namespace qarv::setup::wizard::boot

namespace qarv::setup {

tl::expected<server::process::Client::Spawned, Error> spawn_app_server(const asio::any_io_executor& ex,
                                                                        const server::process::Launch& launch,
                                                                        std::string_view target) {
    // Returned rather than thrown, so that preloop_boot can send the error over its channels
    // instead of letting it escape a background task.
    std::optional<Error> failure;
    try {
        return server::process::Client::spawn(ex, launch);
    } catch (const Error& e) {
        failure = e;
    }
    observability::log(observability::Level::Error, target, failure->full(),
                       {{"qarv_boundary", "startup"}, {"fatal", true}});
    // Added after logging, so the log shows the cause alone and the caller's error has the prefix.
    failure->context("spawn app-server");
    return tl::unexpected(std::move(*failure));
}

asio::awaitable<void> run_then_signal(asio::awaitable<void> boot, rt::OneShotSender<bool> done) {
    // If the boot throws, the send is skipped and `done` is dropped with the frame, which still
    // wakes the receiver.
    co_await std::move(boot);
    (void)done.send(true);
}

asio::awaitable<SetupVerdict> run_setup_round(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                              server::signal::ShutdownSignal& shutdown,
                                              wizard::OnboardingState& state, wizard::boot::Boot boot,
                                              const wizard_flow::FlowDeps& deps) {
    // Must come before run_wizard, which works on the state opened here.
    wizard::open(state, deps.env);
    auto close = co_await wizard_flow::run_wizard(terminal, app, input, shutdown, state, std::move(boot), deps);
    co_return wizard_actions::onboarding_finished(std::move(close));
}

asio::awaitable<SetupVerdict> run_setup_round(tui::Terminal& terminal, app::App& app, rt::Receiver<tui::Event>& input,
                                              server::signal::ShutdownSignal& shutdown,
                                              wizard::OnboardingState& state, wizard::boot::Boot boot) {
    // The other overload borrows the deps, so they live in this frame and the call is awaited here
    // rather than returned.
    const wizard_flow::FlowDeps deps;
    co_return co_await run_setup_round(terminal, app, input, shutdown, state, std::move(boot), deps);
}

}  // namespace qarv::setup
