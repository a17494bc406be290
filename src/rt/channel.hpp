// Bounded multi-producer, single-consumer channel on the loop.
//
//   auto [tx, rx] = rt::channel<Event>(64);
//   co_await tx.send(ev);        // waits for room; fails once the receiver is gone or closed
//   tx.try_send(ev);             // never waits: Full or Closed gives the value back
//   co_await tx.closed();        // until the receiver is gone or closed
//   auto ev = co_await rx.recv();   // std::nullopt once closed and drained
//   rx.try_recv();               // a value, or RecvError::Empty / RecvError::Closed
//
// Closed ends are seen from both sides:
// - every Sender gone (or `rx.close()`): the receiver still drains what is
//   queued, then reports closed;
// - the Receiver gone or closed: every send fails from then on, and senders
//   waiting for room wake up and fail. Values still queued when the receiver
//   goes are dropped.
// Senders are copyable (each copy keeps the channel open); the receiver is
// move-only. `kUnbounded` as capacity gives a queue whose sends never wait.
//
// A send or recv that is aborted while waiting gives up cleanly: the value of
// an aborted send is dropped, an aborted recv takes nothing. Loop thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tl/expected.hpp>
#include <utility>

#include "rt/detail/wait.hpp"

namespace qarv::rt {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class RecvError { Empty, Closed };

enum class SendErrorKind { Full, Closed };

// A failed send hands its value back.
template <typename T>
struct SendError {
    SendErrorKind kind;
    T value;
};

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_open = true;
    WaitList receivers;  // the receiver (and selects) waiting for an item or the end
    WaitList senders_waiting;
    WaitList end_waiting;  // woken only when the receiver closes or goes

    bool send_closed() const { return !receiver_open; }
    bool recv_closed() const { return senders == 0 || !receiver_open; }
};
}  // namespace detail

template <typename T>
class Sender {
  public:
    Sender() = default;  // a sender of no channel: every send fails
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) ++state_->senders;
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (state_ && --state_->senders == 0) state_->receivers.wake_all();
    }

    tl::expected<void, SendError<T>> try_send(T value) {
        if (!state_ || state_->send_closed())
            return tl::unexpected(SendError<T>{SendErrorKind::Closed, std::move(value)});
        if (state_->queue.size() >= state_->capacity)
            return tl::unexpected(SendError<T>{SendErrorKind::Full, std::move(value)});
        state_->queue.push_back(std::move(value));
        state_->receivers.wake_all();
        return {};
    }

    // Waits for room. Fails (kind Closed) when the receiver is gone or closed.
    asio::awaitable<tl::expected<void, SendError<T>>> send(T value) {
        auto state = state_;  // the sender may go away while this waits
        for (;;) {
            if (!state || state->send_closed())
                co_return tl::unexpected(SendError<T>{SendErrorKind::Closed, std::move(value)});
            if (state->queue.size() < state->capacity) {
                state->queue.push_back(std::move(value));
                state->receivers.wake_all();
                co_return tl::expected<void, SendError<T>>{};
            }
            co_await detail::wait_until(state->senders_waiting, [&] {
                return state->send_closed() || state->queue.size() < state->capacity;
            });
        }
    }

    // True once nothing sent can be received any more.
    bool is_closed() const { return !state_ || state_->send_closed(); }

    // Waits until the receiver is gone or closed.
    asio::awaitable<void> closed() {
        auto state = state_;  // the sender may go away while this waits
        if (!state) co_return;
        co_await detail::wait_until(state->end_waiting, [&] { return state->send_closed(); });
    }

  private:
    friend class Receiver<T>;
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        ++state_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    tl::expected<T, RecvError> try_recv() {
        if (!state_) return tl::unexpected(RecvError::Closed);
        if (!state_->queue.empty()) {
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            state_->senders_waiting.wake_all();
            return value;
        }
        return tl::unexpected(state_->recv_closed() ? RecvError::Closed : RecvError::Empty);
    }

    // The next item; std::nullopt once the channel is closed and drained.
    asio::awaitable<std::optional<T>> recv() {
        if (!state_) co_return std::nullopt;
        tl::expected<T, RecvError> item = tl::unexpected(RecvError::Empty);
        co_await detail::wait_until(state_->receivers, [&] {
            item = try_recv();
            return item || item.error() == RecvError::Closed;
        });
        if (!item) co_return std::nullopt;
        co_return std::optional<T>(std::move(*item));
    }

    // Stops further sends; what is queued can still be received.
    void close() {
        if (!state_ || !state_->receiver_open) return;
        state_->receiver_open = false;
        state_->senders_waiting.wake_all();
        state_->end_waiting.wake_all();
    }

    // True when no item will ever come again (closed and drained).
    bool is_closed() const { return !state_ || (state_->queue.empty() && state_->recv_closed()); }
    std::size_t size() const { return state_ ? state_->queue.size() : 0; }

    // For select: wakes `parker` when an item arrives or the channel closes.
    void subscribe(detail::WaitList::Entry& entry, detail::Parker& parker) {
        if (state_) entry.attach(state_->receivers, parker);
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void drop() {
        if (!state_) return;
        close();
        state_->queue.clear();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` items (at least 1, or kUnbounded).
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qarv::rt
