// Racing awaitables, and time-outs.
//
//   std::variant<A, B> first = co_await rt::race(op_a(), op_b());
//   auto r = co_await rt::timeout(2s, client.request(...));
//   if (!r) { /* rt::Elapsed: the request was abandoned */ }
//
// race: every operation runs as a child task; the first to complete wins and
// the others are cancelled; race returns once all children have ended, so no
// child outlives it. The variant's index says which operation won (a `void`
// operation gives std::monostate). An operation that completes without waiting
// wins before the later ones are even started. When the winner threw, race
// rethrows it; exceptions of cancelled losers are dropped. Aborting the task
// that awaits race cancels every child and then throws operation_aborted.
//
// timeout polls the operation first: an operation that is already ready wins
// even with a zero (or past) deadline; otherwise whichever of the operation and
// the deadline comes first decides, and the operation is cancelled on
// time-out. Loop thread only.
#pragma once

#include "rt/detail/wait.hpp"
#include "rt/time.hpp"

#include <tl/expected.hpp>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qarv::rt {

template <typename T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct Elapsed {};

namespace detail {

template <typename... V>
struct RaceState {
    static constexpr std::size_t kCount = sizeof...(V);
    std::optional<std::variant<V...>> winner;
    std::exception_ptr error;
    bool decided = false;
    std::size_t running = 0;
    std::array<asio::cancellation_signal, kCount> signals;
    Parker* parker = nullptr;

    void cancel_others(std::size_t keep) {
        for (std::size_t i = 0; i < kCount; ++i)
            if (i != keep) signals[i].emit(asio::cancellation_type::terminal);
    }
};

template <std::size_t I, typename State, typename T>
asio::awaitable<void> race_child(std::shared_ptr<State> state, asio::awaitable<T> op) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            if (!state->decided) state->winner.emplace(std::in_place_index<I>);
        } else {
            T value = co_await std::move(op);
            if (!state->decided) state->winner.emplace(std::in_place_index<I>, std::move(value));
        }
    } catch (...) {
        if (!state->decided) state->error = std::current_exception();
    }
    if (!state->decided) {
        state->decided = true;
        state->cancel_others(I);
    }
}

template <std::size_t I, typename State, typename T>
void race_start(const asio::any_io_executor& ex, const std::shared_ptr<State>& state,
                asio::awaitable<T>& op) {
    if (state->decided) return;  // an earlier operation already won
    ++state->running;
    asio::co_spawn(ex, race_child<I>(state, std::move(op)),
                   asio::bind_cancellation_slot(state->signals[I].slot(), [state](std::exception_ptr) {
                       if (--state->running == 0 && state->parker != nullptr) state->parker->wake();
                   }));
}

template <typename... T, std::size_t... I>
asio::awaitable<std::variant<ValueOf<T>...>> race_impl(std::index_sequence<I...>,
                                                       asio::awaitable<T>... ops) {
    using State = RaceState<ValueOf<T>...>;
    auto ex = co_await asio::this_coro::executor;
    auto state = std::make_shared<State>();
    Parker parker(ex);
    state->parker = &parker;
    (race_start<I>(ex, state, ops), ...);

    bool aborted = false;
    while (state->running > 0) {
        bool cancelled = false;
        try {
            co_await parker.park();
        } catch (const asio::system_error&) {
            cancelled = true;
        }
        if (cancelled) {
            aborted = true;
            state->decided = true;
            state->cancel_others(State::kCount);
            // Clear the cancelled mark so that waiting for the children works.
            co_await asio::this_coro::reset_cancellation_state();
        }
    }
    state->parker = nullptr;
    if (aborted) throw asio::system_error(asio::error::operation_aborted);
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->winner);
}

}  // namespace detail

template <typename... T>
    requires(sizeof...(T) >= 2)
asio::awaitable<std::variant<ValueOf<T>...>> race(asio::awaitable<T>... ops) {
    return detail::race_impl(std::index_sequence_for<T...>{}, std::move(ops)...);
}

template <typename T>
asio::awaitable<tl::expected<ValueOf<T>, Elapsed>> timeout_at(Clock::time_point deadline,
                                                              asio::awaitable<T> op) {
    auto first = co_await race(std::move(op), sleep_until(deadline));
    if (first.index() == 1) co_return tl::unexpected(Elapsed{});
    co_return std::move(std::get<0>(first));
}

template <typename T>
asio::awaitable<tl::expected<ValueOf<T>, Elapsed>> timeout(Clock::duration duration,
                                                           asio::awaitable<T> op) {
    return timeout_at(Clock::now() + duration, std::move(op));
}

}  // namespace qarv::rt
