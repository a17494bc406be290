// Parking and waking on the loop thread, the base of every waiting primitive.
//
//   Parker p(executor);             // one per waiting coroutine
//   WaitList::Entry e(list, p);     // register interest in a source
//   co_await p.park(deadline);      // until a source calls list.wake_all(),
//                                   // the deadline passes, or the task is aborted
//
// A park is an `asio::steady_timer` wait; waking cancels that wait, so every
// park supports asio's per-operation cancellation through the awaiting
// coroutine's cancellation slot. An aborted park throws
// `asio::system_error(asio::error::operation_aborted)`.
//
// Everything here runs on the loop thread only. Code on other threads hands
// its wake-up to the loop with `asio::dispatch`.
#pragma once

#include <asio.hpp>
#include <chrono>

namespace qarv::rt::detail {

using Clock = std::chrono::steady_clock;

class Parker {
  public:
    explicit Parker(const asio::any_io_executor& ex) : timer_(ex) {}

    // Ends the current park, or the next one when nothing is parked.
    void wake() {
        woken_ = true;
        timer_.cancel();
    }

    // Parks until woken or until `until` has passed. Throws operation_aborted
    // when the awaiting coroutine is cancelled.
    asio::awaitable<void> park(Clock::time_point until = Clock::time_point::max());

  private:
    asio::steady_timer timer_;
    bool woken_ = false;
};

// The parkers waiting on one source. Entries unlink themselves when destroyed.
class WaitList {
  public:
    class Entry {
      public:
        Entry() = default;
        Entry(WaitList& list, Parker& parker) { attach(list, parker); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() { detach(); }

        void attach(WaitList& list, Parker& parker) {
            detach();
            list_ = &list;
            parker_ = &parker;
            prev_ = nullptr;
            next_ = list.head_;
            if (next_ != nullptr) next_->prev_ = this;
            list.head_ = this;
        }
        void detach() {
            if (list_ == nullptr) return;
            if (prev_ != nullptr)
                prev_->next_ = next_;
            else
                list_->head_ = next_;
            if (next_ != nullptr) next_->prev_ = prev_;
            list_ = nullptr;
            prev_ = next_ = nullptr;
        }

      private:
        friend class WaitList;
        WaitList* list_ = nullptr;
        Parker* parker_ = nullptr;
        Entry* prev_ = nullptr;
        Entry* next_ = nullptr;
    };

    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList() {
        while (head_ != nullptr) head_->detach();
    }

    void wake_all() {
        for (Entry* e = head_; e != nullptr; e = e->next_) e->parker_->wake();
    }
    bool empty() const { return head_ == nullptr; }

  private:
    Entry* head_ = nullptr;
};

// Parks on `list` until `done()` holds; `done` is checked first and again
// after every wake-up.
template <typename Done>
asio::awaitable<void> wait_until(WaitList& list, Done done) {
    while (!done()) {
        Parker parker(co_await asio::this_coro::executor);
        WaitList::Entry entry(list, parker);
        co_await parker.park();
    }
}

// Throws operation_aborted when the calling coroutine has been cancelled.
asio::awaitable<void> throw_if_cancelled();

}  // namespace qarv::rt::detail
