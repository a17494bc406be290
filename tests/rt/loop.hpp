// Runs a coroutine to its end on a fresh io_context, for the runtime tests.
#pragma once

#include <asio.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace qarv::rt::testing {

template <typename T>
T run_on(asio::io_context& ctx, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    // The value arrives by parameter even on failure, when asio passes a default-constructed T
    // beside the exception, so it is stored only if e is null.
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
    });
    ctx.run();
    // run() leaves the context stopped once it has no work; without restart() the next run on the
    // same context would return at once.
    ctx.restart();
    if (error) std::rethrow_exception(error);
    // Reached when the loop ran dry while the task was still suspended.
    if (!result) throw std::logic_error("the task never finished");
    return std::move(*result);
}

inline void run_on(asio::io_context& ctx, asio::awaitable<void> task) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    ctx.run();
    ctx.restart();
    if (error) std::rethrow_exception(error);
    if (!done) throw std::logic_error("the task never finished");
}

}  // namespace qarv::rt::testing
