/*
 * Runs a sign-in attempt as a task and reports it through a channel whose receiving end sits in
 * the returned handle. A failure to create the gateway and a failure of the flow both arrive as a
 * Failed event, so the caller gets a handle in either case and reads one stream.
 */
#include "credentials/auth/browser_sign_in.hpp"

namespace qarv::credentials::auth::browser_sign_in {
namespace {

asio::awaitable<void> run(SignInGateway gateway, rt::Sender<SignInEvent> events, sign_in_flow::FlowDeps deps) {
    auto done = co_await sign_in_flow::run_sign_in(gateway, events, deps);
    // Only an error needs an event from here; a successful flow adds nothing to the stream.
    if (done) co_return;
    // Named before the await: GCC 12 mishandles temporaries inside co_await operands.
    SignInEvent failed = Failed{std::move(done.error().message)};
    (void)co_await events.send(std::move(failed));
}

asio::awaitable<void> report(std::string message, rt::Sender<SignInEvent> events) {
    SignInEvent failed = Failed{std::move(message)};
    (void)co_await events.send(std::move(failed));
}

}  // namespace

SignInHandle spawn(const asio::any_io_executor& ex, std::string_view base_url, std::string_view api_base_url,
                   bool allow_origin_rewrite, bool use_system_trust_store, sign_in_flow::FlowDeps deps) {
    auto [tx, rx] = rt::channel<SignInEvent>(kSignInEventCapacity);
    auto gateway = SignInGateway::create(ex, base_url, api_base_url, allow_origin_rewrite, use_system_trust_store);
    // Each task gets its own copy of the sender, which keeps the stream open while it runs.
    rt::TaskHandle task = gateway ? rt::spawn(ex, run(std::move(*gateway), tx, std::move(deps)))
                                  : rt::spawn(ex, report(std::move(gateway.error()), tx));
    return SignInHandle(std::move(rx), std::move(task));  // our own sender goes here
}

}  // namespace qarv::credentials::auth::browser_sign_in
