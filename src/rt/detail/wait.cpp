/*
 * Suspends a coroutine on a timer and turns its cancellation into an exception.
 */
#include "rt/detail/wait.hpp"

namespace qarv::rt::detail {

asio::awaitable<void> Parker::park(Clock::time_point until) {
    if (!woken_) {
        timer_.expires_at(until);
        asio::error_code ec;
        // A wake and an abort both leave operation_aborted in `ec`, so only the cancellation check
        // below tells them apart.
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    woken_ = false;
    co_await throw_if_cancelled();
}

asio::awaitable<void> throw_if_cancelled() {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw asio::system_error(asio::error::operation_aborted);
}

}  // namespace qarv::rt::detail
