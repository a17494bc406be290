// Spawning tasks on the loop, with a handle that can abort them.
//
//   TaskHandle h = rt::spawn(ex, do_work(args));   // starts at once
//   h.abort();                  // cancels the task at its current or next wait
//   h.is_finished();            // true once the coroutine frame is gone
//   ScopedTask t{rt::spawn(...)};   // aborts the task when `t` goes away
//
// Abort emits asio's terminal cancellation into the task's cancellation slot:
// the wait the task is suspended in completes with operation_aborted, and the
// task unwinds through its destructors (guards, senders) as for any exception.
// An abort that comes before the task first runs, or while it runs without
// waiting, takes effect at its next wait. Dropping a TaskHandle detaches the
// task; it runs on to its end.
//
// A task that ends with an exception other than an abort logs it at ERROR with
// target "qarv_rs::rt::spawn"; the exception goes no further. Loop thread only.
#pragma once

#include <asio.hpp>
#include <memory>

namespace qarv::rt {

namespace detail {
struct TaskState {
    asio::cancellation_signal signal;
    bool finished = false;
};
}  // namespace detail

class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    // Requests cancellation; does nothing once the task has finished.
    void abort();
    bool is_finished() const { return !state_ || state_->finished; }

  private:
    std::shared_ptr<detail::TaskState> state_;
};

// Aborts its task when destroyed or reassigned.
class ScopedTask {
  public:
    ScopedTask() = default;
    explicit ScopedTask(TaskHandle handle) : handle_(std::move(handle)) {}
    ScopedTask(ScopedTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    ScopedTask& operator=(ScopedTask&& other) noexcept {
        if (this != &other) {
            handle_.abort();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~ScopedTask() { handle_.abort(); }

    TaskHandle& handle() { return handle_; }
    bool is_finished() const { return handle_.is_finished(); }

  private:
    TaskHandle handle_;
};

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task);

}  // namespace qarv::rt
