/*
 * Runs coroutines detached on an executor, with one TaskState shared by the handle and the
 * completion handler. The handler sets `finished` before it reports the exception, and abort()
 * reads that flag before emitting. Failures end in the log, since nothing awaits a detached task.
 */
#include "rt/spawn.hpp"

#include <exception>

#include "common/log.hpp"

namespace qarv::rt {

void TaskHandle::abort() {
    if (state_ && !state_->finished) state_->signal.emit(asio::cancellation_type::terminal);
}

namespace {

void report(std::exception_ptr error) {
    // Null means the coroutine returned normally; rethrow_exception requires a non-null pointer.
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const asio::system_error& e) {
        if (e.code() == asio::error::operation_aborted) return;
        log::write(log::Level::Error, "qarv_rs::rt::spawn", "task failed",
                           {{"error", e.what()}});
    } catch (const std::exception& e) {
        log::write(log::Level::Error, "qarv_rs::rt::spawn", "task failed",
                           {{"error", e.what()}});
    } catch (...) {
        log::write(log::Level::Error, "qarv_rs::rt::spawn", "task failed",
                           {{"error", "unknown exception"}});
    }
}

}  // namespace

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
    auto state = std::make_shared<detail::TaskState>();
    // The handler's copy of `state` keeps the signal alive while the bound slot can still be used,
    // even with every handle gone.
    asio::co_spawn(
        ex, std::move(task),
        asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
            state->finished = true;
            report(e);
        }));
    return TaskHandle(state);
}

}  // namespace qarv::rt
