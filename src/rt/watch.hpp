// Watch: the latest value of something, with a version counter.
//
//   auto [tx, rx] = rt::watch<bool>(ex, false);
//   tx.send(true);                    // stores and bumps the version
//   bool more = co_await rx.changed();  // true: a newer version than last
//                                       // seen (now marked seen); false: the
//                                       // sender is gone and nothing new came
//   rx.borrow();  rx.has_changed();  rx.mark_seen();
//
// Each receiver keeps the version it last saw; a new receiver (a copy, or
// `tx.subscribe()`) starts with the copied or the current version. A change
// still unseen when the sender goes is reported before the end.
//
// The sender may be used, and dropped, on any thread: the value sits behind a
// mutex and the wake-up of waiting receivers is dispatched to the loop's
// executor. Receivers live on the loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "rt/detail/wait.hpp"

namespace qarv::rt {

namespace detail {
template <typename T>
struct WatchState {
    WatchState(asio::any_io_executor e, T v) : ex(std::move(e)), value(std::move(v)) {}
    asio::any_io_executor ex;
    mutable std::mutex mutex;
    T value;
    std::atomic<std::uint64_t> version{0};
    std::atomic<bool> sender_open{true};
    std::atomic<std::size_t> receivers{0};
    WaitList waiting;  // loop thread only
};

template <typename T>
void wake_watchers(const std::shared_ptr<WatchState<T>>& state) {
    asio::dispatch(state->ex, [state] { state->waiting.wake_all(); });
}
}  // namespace detail

template <typename T>
class WatchReceiver;

template <typename T>
class WatchSender {
  public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { drop(); }

    // Stores `value` as a new version, whether or not anyone watches.
    void send(T value) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            state_->version.fetch_add(1, std::memory_order_acq_rel);
        }
        detail::wake_watchers(state_);
    }

    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    // True when no receiver is left.
    bool is_closed() const { return !state_ || state_->receivers.load() == 0; }
    WatchReceiver<T> subscribe() const;

  private:
    void drop() {
        if (!state_) return;
        state_->sender_open.store(false, std::memory_order_release);
        detail::wake_watchers(state_);
        state_.reset();
    }
    std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
  public:
    WatchReceiver() = default;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {
        if (state_) ++state_->receivers;
    }
    WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.seen_) {}
    WatchReceiver(WatchReceiver&& other) noexcept
        : state_(std::move(other.state_)), seen_(other.seen_) {}
    WatchReceiver& operator=(WatchReceiver other) noexcept {
        std::swap(state_, other.state_);
        std::swap(seen_, other.seen_);
        return *this;
    }
    ~WatchReceiver() {
        if (state_) --state_->receivers;
    }

    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    // The current value, marked seen.
    T borrow_and_update() {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version.load(std::memory_order_acquire);
        return state_->value;
    }
    bool has_changed() const {
        return state_ && state_->version.load(std::memory_order_acquire) != seen_;
    }
    void mark_seen() {
        if (state_) seen_ = state_->version.load(std::memory_order_acquire);
    }
    bool sender_open() const {
        return state_ && state_->sender_open.load(std::memory_order_acquire);
    }

    // Waits for a version newer than the last seen and marks it seen (true), or
    // for the sender to go away with nothing new (false).
    asio::awaitable<bool> changed() {
        if (!state_) co_return false;
        co_await detail::wait_until(state_->waiting,
                                    [this] { return has_changed() || !sender_open(); });
        if (!has_changed()) co_return false;
        mark_seen();
        co_return true;
    }

    // For select: wakes `parker` on a new version or when the sender goes.
    void subscribe(detail::WaitList::Entry& entry, detail::Parker& parker) {
        if (state_) entry.attach(state_->waiting, parker);
    }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <typename T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    return WatchReceiver<T>(state_, state_ ? state_->version.load() : 0);
}

// A watch holding `initial` as version 0. `ex` is the loop's executor.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(const asio::any_io_executor& ex, T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(ex, std::move(initial));
    return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace qarv::rt
