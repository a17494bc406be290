// Termination signals as an awaitable: SIGTERM, SIGINT and SIGHUP end the
// program in order instead of by their default action.
//
//   auto shutdown = signal::install(ex);   // throws qarv::Error
//   co_await shutdown.wait();              // any of the three; may be awaited again
//
// A delivery that comes while nobody waits is kept and completes the next
// `wait` at once. Once `install` has run, the three signals never again end the
// process by their default action, even after the ShutdownSignal is gone.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>
#include <memory>

namespace qarv::server::signal {

class ShutdownSignal {
public:
    // Completes when a shutdown signal has arrived since the set was made and
    // was not yet taken by an earlier wait; the caller does not learn which one.
    asio::awaitable<void> wait();
    // The same wait, telling which signal it was (SIGTERM, SIGINT or SIGHUP).
    asio::awaitable<int> wait_signal();

private:
    friend ShutdownSignal install(const asio::any_io_executor& ex);
    explicit ShutdownSignal(std::unique_ptr<asio::signal_set> set) : set_(std::move(set)) {}

    std::unique_ptr<asio::signal_set> set_;
};

// Catches SIGTERM, SIGINT and SIGHUP, in that order. Failure: "install SIGTERM
// handler" (or SIGINT, SIGHUP) with the cause.
ShutdownSignal install(const asio::any_io_executor& ex);

}  // namespace qarv::server::signal
