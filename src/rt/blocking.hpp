// The blocking pool: threads for file access and other blocking calls.
//
//   rt::BlockingPool pool(4);
//   std::string text = co_await pool.run([path] { return read_file(path); });
//
// `run` calls the function on a pool thread and resumes the awaiting coroutine
// on its own executor (the loop) with the result, or rethrows there what the
// function threw. The call cannot be abandoned half-way: a task aborted while
// waiting resumes once the function has returned, and the abort takes effect
// at its next wait. The function must not touch loop state.
//
// The pool joins its threads when destroyed; it must go before the loop's
// io_context does.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qarv::rt {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads = 4) : pool_(threads) {}
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool() { join(); }

    // Waits for the queued functions to finish and stops the threads.
    void join() { pool_.join(); }

    template <typename F>
    asio::awaitable<std::invoke_result_t<F>> run(F f) {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
                [this](auto handler, F fn) { this->template start<R>(std::move(handler), std::move(fn)); },
                asio::use_awaitable, std::move(f));
        } else {
            std::optional<R> value =
                co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                              void(std::exception_ptr, std::optional<R>)>(
                    [this](auto handler, F fn) { this->template start<R>(std::move(handler), std::move(fn)); },
                    asio::use_awaitable, std::move(f));
            co_return std::move(*value);
        }
    }

  private:
    template <typename R, typename Handler, typename F>
    void start(Handler handler, F fn) {
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(pool_, [handler = std::move(handler), fn = std::move(fn),
                           home = std::move(home)]() mutable {
            std::exception_ptr error;
            if constexpr (std::is_void_v<R>) {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home,
                           [handler = std::move(handler), error]() mutable { handler(error); });
            } else {
                std::optional<R> value;
                try {
                    value.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home, [handler = std::move(handler), error,
                                  value = std::move(value)]() mutable {
                    handler(error, std::move(value));
                });
            }
        });
    }

    asio::thread_pool pool_;
};

}  // namespace qarv::rt
