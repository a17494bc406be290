#include "server/signal.hpp"

#include <csignal>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <utility>

#include "common/error.hpp"

namespace qarv::server::signal {

namespace {

struct Caught {
    int number;
    const char* message;
};
constexpr Caught kCaught[] = {
    {SIGTERM, "install SIGTERM handler"},
    {SIGINT, "install SIGINT handler"},
    {SIGHUP, "install SIGHUP handler"},
};

// Asio puts a signal back to its default action when the last set holding it
// goes away. One set that lives as long as the process (on a context of its own
// that never runs, and never destroyed) keeps the three signals caught after
// every ShutdownSignal is gone; its deliveries are never taken by anyone.
void keep_caught_for_good() {
    static const bool kept = [] {
        auto* context = new asio::io_context();
        auto* set = new asio::signal_set(*context);
        std::error_code ec;
        for (const Caught& c : kCaught) set->add(c.number, ec);
        return true;
    }();
    (void)kept;
}

}  // namespace

asio::awaitable<void> ShutdownSignal::wait() {
    co_await set_->async_wait(asio::use_awaitable);
}

asio::awaitable<int> ShutdownSignal::wait_signal() {
    co_return co_await set_->async_wait(asio::use_awaitable);
}

ShutdownSignal install(const asio::any_io_executor& ex) {
    auto set = std::make_unique<asio::signal_set>(ex);
    for (const Caught& c : kCaught) {
        std::error_code ec;
        set->add(c.number, ec);
        if (ec) throw Error(c.message, ec.message());
    }
    keep_caught_for_good();
    return ShutdownSignal(std::move(set));
}

}  // namespace qarv::server::signal
