// Pending: a repeating awaitable held as a source that can be polled.
//
//   rt::Pending<void> shutdown(ex, [&] { return signal.wait(); });
//   shutdown.ready();       // the awaitable has completed
//   shutdown.take();        // its value (rethrows its exception) and starts the
//                           // next run at once
//   co_await shutdown.wait();   // waits for ready, then take()
//
// This is how a signal-like awaitable (one that can be awaited again, such as
// the shutdown signal) becomes a select arm: the run keeps going across select
// turns, so a completion is never lost to a turn won by another arm. The
// running task is aborted when the Pending is destroyed. Loop thread only.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "rt/detail/wait.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"

namespace qarv::rt {

template <typename T>
class Pending {
  public:
    using Value = ValueOf<T>;
    using Factory = std::function<asio::awaitable<T>()>;

    Pending(asio::any_io_executor ex, Factory make)
        : ex_(std::move(ex)), make_(std::move(make)), state_(std::make_shared<State>()) {
        start();
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    bool ready() const { return state_->value.has_value() || state_->error != nullptr; }

    // The completed value, or std::nullopt while still running. Starts the next run.
    std::optional<Value> take() {
        if (!ready()) return std::nullopt;
        std::optional<Value> value = std::move(state_->value);
        std::exception_ptr error = std::exchange(state_->error, nullptr);
        state_->value.reset();
        start();
        if (error) std::rethrow_exception(error);
        return value;
    }

    asio::awaitable<Value> wait() {
        co_await detail::wait_until(state_->waiting, [this] { return ready(); });
        co_return std::move(*take());
    }

    // For select: wakes `parker` when the run completes.
    void subscribe(detail::WaitList::Entry& entry, detail::Parker& parker) {
        entry.attach(state_->waiting, parker);
    }

  private:
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        detail::WaitList waiting;
    };

    static asio::awaitable<void> run(std::shared_ptr<State> state, asio::awaitable<T> op) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(op);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(op));
            }
        } catch (const asio::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            state->error = std::current_exception();
        } catch (...) {
            state->error = std::current_exception();
        }
        state->waiting.wake_all();
    }

    void start() { task_ = ScopedTask(spawn(ex_, run(state_, make_()))); }

    asio::any_io_executor ex_;
    Factory make_;
    std::shared_ptr<State> state_;
    ScopedTask task_;
};

}  // namespace qarv::rt
