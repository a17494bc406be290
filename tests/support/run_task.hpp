// Runs one coroutine on the test's loop until it has finished and returns its
// result; the completion is seen on the loop thread itself, so the result is
// there the moment the coroutine ends.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace qarv::test {

template <typename T>
T run_task(asio::io_context& io, asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
        done = true;
    });
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline && io.run_one_until(deadline) > 0) {
    }
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("task did not finish");
    return std::move(*result);
}

}  // namespace qarv::test
