// One-shot: a single value from one sender to one receiver.
//
//   auto [tx, rx] = rt::oneshot<Reply>();
//   auto back = tx.send(v);      // fails, handing v back, when the receiver is gone
//   auto got = co_await rx.recv();   // the value, or std::nullopt: the sender
//                                    // went away without sending
//   rx.try_recv();               // value, RecvError::Empty or RecvError::Closed
//
// Both ends are move-only. A sender is spent by `send`; dropping an unspent
// sender wakes the receiver with "sender dropped" (std::nullopt), which is
// distinct from any value. Dropping the receiver makes `send` fail and
// `is_closed()` true. Loop thread only.
#pragma once

#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <utility>

#include "rt/channel.hpp"
#include "rt/detail/wait.hpp"

namespace qarv::rt {

namespace detail {
template <typename T>
struct OneShotState {
    std::optional<T> value;
    bool sender_open = true;
    bool receiver_open = true;
    WaitList waiting;
};
}  // namespace detail

template <typename T>
class OneShotSender {
  public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { drop(); }

    // Delivers the value and spends the sender; hands the value back when the
    // receiver is gone (or the sender was already spent).
    tl::expected<void, T> send(T value) {
        if (!state_ || !state_->receiver_open) {
            state_.reset();
            return tl::unexpected(std::move(value));
        }
        state_->value.emplace(std::move(value));
        drop();
        return {};
    }

    // True when the receiver is gone: nobody would see a value.
    bool is_closed() const { return !state_ || !state_->receiver_open; }

  private:
    void drop() {
        if (!state_) return;
        state_->sender_open = false;
        state_->waiting.wake_all();
        state_.reset();
    }
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
  public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotReceiver() { drop(); }

    tl::expected<T, RecvError> try_recv() {
        if (!state_) return tl::unexpected(RecvError::Closed);
        if (state_->value) {
            T value = std::move(*state_->value);
            state_->value.reset();
            state_->sender_open = false;
            return value;
        }
        return tl::unexpected(state_->sender_open ? RecvError::Empty : RecvError::Closed);
    }

    // The value, or std::nullopt when the sender went away without sending
    // (or the value was already taken).
    asio::awaitable<std::optional<T>> recv() {
        if (!state_) co_return std::nullopt;
        tl::expected<T, RecvError> got = tl::unexpected(RecvError::Empty);
        co_await detail::wait_until(state_->waiting, [&] {
            got = try_recv();
            return got || got.error() == RecvError::Closed;
        });
        if (!got) co_return std::nullopt;
        co_return std::optional<T>(std::move(*got));
    }

    // For select: wakes `parker` when the value arrives or the sender goes.
    void subscribe(detail::WaitList::Entry& entry, detail::Parker& parker) {
        if (state_) entry.attach(state_->waiting, parker);
    }

  private:
    void drop() {
        if (!state_) return;
        state_->receiver_open = false;
        state_->value.reset();
        state_.reset();
    }
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qarv::rt
